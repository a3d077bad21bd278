#include "services/observability/registry/registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "services/observability/registry/inventory.hpp"
#include "services/observability/registry/services.hpp"

namespace quoravin::services::observability::registry {
namespace {

using nlohmann::json;

TEST(OperationRegistry, BatchOutcomes) {
    struct Case {
        std::string body;
        json expected;
    };
    const Case cases[] = {
        {R"({"FailedEntryCount":0,"Entries":[{"EventId":"1"}]})",
         {{"entries", {{{"index", 0}, {"outcome", "success"}}}},
          {"failedEntries", 0},
          {"partialFailure", false}}},
        {R"({"Entries":[{"EventId":"1"}]})", nullptr},
        {R"({"failedEntryCount":1,"FailedEntries":[{"errorCode":"X"}]})",
         {{"entries", {{{"index", 0}, {"outcome", "failure"}}}},
          {"failedEntries", 1},
          {"partialFailure", true}}},
        // SQS style: the count is the length of "Failed"; indexes restart per list.
        {R"({"Successful":[{"Id":"a"},{"Id":"b"}],"Failed":[{"Id":"c"}]})",
         {{"entries",
           {{{"index", 0}, {"outcome", "success"}},
            {{"index", 1}, {"outcome", "success"}},
            {{"index", 0}, {"outcome", "failure"}}}},
          {"failedEntries", 1},
          {"partialFailure", true}}},
        // A count that is no non-negative integer falls back to "Failed".
        {R"({"FailedEntryCount":-1,"Failed":[]})",
         {{"entries", json::array()}, {"failedEntries", 0}, {"partialFailure", false}}},
        {R"({"FailedEntryCount":2.5})", nullptr},
        {"<xml/>", nullptr},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body);
        EXPECT_EQ(batch_outcomes(AwsResponse(200, "application/json", body)), expected);
    }
    std::string many = R"({"FailedEntryCount":0,"Entries":[)";
    for (int i = 0; i < 1200; ++i) many += i == 0 ? "{}" : ",{}";
    many += "]}";
    EXPECT_EQ(batch_outcomes(AwsResponse(200, "application/json", many))["entries"].size(), 1000u);
}

// What the inventory says of a few operations, and the routed services beside it.
TEST(OperationRegistry, InventoryHoldsEveryServedOperation) {
    EXPECT_EQ(inventory::document()["cloudtrail"]["LookupEvents"],
              (json{{"background", json::array()},
                    {"foreground", nullptr},
                    {"management", true},
                    {"parameters", "identifier-allowlist"},
                    {"read_only", true}}));
    // Object-level S3 operations and DeleteObjects are data events.
    EXPECT_EQ(inventory::document()["s3"]["DeleteObjects"]["management"], false);
    EXPECT_EQ(inventory::document()["s3"]["CreateBucket"]["management"], true);
    EXPECT_EQ(inventory::document()["s3"]["CreateSession"]["read_only"], true);

    // The inventory's services come first, in ascending order, and the routed services follow
    // them; S3 is both inventoried and routed (its family), so it is listed twice.
    std::vector<std::string_view> inventoried;
    for (const auto& [name, operations] : inventory::document().items()) {
        if (!name.starts_with('_')) inventoried.push_back(name);
    }
    const auto& listed = services();
    ASSERT_GT(listed.size(), inventoried.size());
    EXPECT_TRUE(std::ranges::is_sorted(inventoried));
    EXPECT_TRUE(std::equal(inventoried.begin(), inventoried.end(), listed.begin()));
    EXPECT_EQ(std::ranges::count(listed, "s3"), 2);
    EXPECT_EQ(std::ranges::count(listed, "cloudtrail"), 1);
}

}  // namespace
}  // namespace quoravin::services::observability::registry
