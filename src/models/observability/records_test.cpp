#include "models/observability/records.hpp"

#include <gtest/gtest.h>

#include "models/observability/delivery_receipt.hpp"

namespace quoravin::models::observability {
namespace {

TEST(AuditEvent, StoredFormLeavesOutAbsentMembersAndSortsNames) {
    AuditEvent event;
    event.event_id = "e";
    event.event_source = "sqs.amazonaws.com";
    event.resources.push_back({"sqs:QueueUrl", "http://q"});
    auto j = to_json_value(event);
    EXPECT_FALSE(j.contains("eventName"));
    EXPECT_FALSE(j.contains("errorCode"));
    EXPECT_FALSE(j.contains("sourceIPAddress"));
    EXPECT_EQ(j["eventVersion"], "1.09");
    EXPECT_EQ(j["resources"].dump(), R"([{"ResourceName":"http://q","ResourceType":"sqs:QueueUrl"}])");
    event.event_name = "SendMessage";
    event.error_code = "AccessDenied";
    j = to_json_value(event);
    EXPECT_EQ(j["eventName"], "SendMessage");
    EXPECT_EQ(j.dump().find(R"({"awsRegion")"), 0u);
}

TEST(ResourceEvent, ExtensionOnlyWhenSet) {
    ResourceEvent event;
    EXPECT_FALSE(to_json_value(event).contains("quoravin"));
    event.extension = nlohmann::json{{"lineage", nlohmann::json::array()}};
    EXPECT_TRUE(to_json_value(event).contains("quoravin"));
    EXPECT_TRUE(to_json_value(event).contains("detail-type"));
}

TEST(DeliveryReceipt, JsonRoundTripAndRequiredMembers) {
    DeliveryReceipt receipt{"cloudwatch", 3, -5, false, true, "Boom", std::nullopt};
    EXPECT_EQ(receipt.to_json_text(),
              R"({"destination":"cloudwatch","attempts":3,"next_attempt_ms":-5,"delivered":false,)"
              R"("dead_letter":true,"last_error":"Boom","redriven_at_ms":null})");
    EXPECT_EQ(DeliveryReceipt::from_json(nlohmann::json::parse(receipt.to_json_text())), receipt);
    auto reordered = nlohmann::json::parse(
        R"({"dead_letter":false,"delivered":true,"next_attempt_ms":0,"attempts":0,)"
        R"("destination":"eventbridge","extra":1})");
    EXPECT_EQ(DeliveryReceipt::from_json(reordered).destination, "eventbridge");
    for (const char* missing : {"destination", "attempts", "next_attempt_ms", "delivered", "dead_letter"}) {
        auto j = nlohmann::json::parse(receipt.to_json_text());
        j.erase(missing);
        try {
            DeliveryReceipt::from_json(j);
            ADD_FAILURE() << missing;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), std::string("missing field `") + missing + "`");
        }
    }
}

}  // namespace
}  // namespace quoravin::models::observability
