#include "routes/sqs/descriptor.hpp"

#include <gtest/gtest.h>

#include "models/query.hpp"
#include "routes/sqs/query_input.hpp"
#include "test_support/service_request.hpp"

namespace quoravin::routes::sqs {
namespace {

using models::endpoint::PermissionTarget;

constexpr const char* account = "000000000000";

std::string arn(std::string_view name) {
    return "arn:aws:sqs:us-east-1:000000000000:" + std::string(name);
}

// The pairs "Attribute.<n>.Name=RedrivePolicy" and the Value naming `queue` its dead-letter queue.
std::string name(std::string_view n) {
    return "&Attribute." + std::string(n) + ".Name=RedrivePolicy";
}
std::string value(std::string_view n, std::string_view queue) {
    const auto policy = R"({"deadLetterTargetArn":")" + arn(queue) + R"(","maxReceiveCount":1})";
    return "&Attribute." + std::string(n) + ".Value=" + models::query::percent_encode(policy);
}
std::string redrive(std::string_view n, std::string_view queue) {
    return name(n) + value(n, queue);
}

AwsRequest query(std::string body) {
    auto out = test_support::service_request("sqs");
    out.headers["content-type"] = "application/x-www-form-urlencoded";
    out.body = std::move(body);
    return out;
}

// However a query call numbers its attributes, the dead-letter queue it is decided on is the one
// its service sets: the decision reads the call's one decoding.
TEST(SqsDescriptor, TheDecisionReadsTheAttributesTheServiceSets) {
    const auto rules = descriptor(nullptr);
    const struct {
        const char* name;
        std::string attributes;
        std::string dead_letter;
    } variants[] = {
        {"a gap", redrive("2", "root-q"), "root-q"},
        {"a leading zero", redrive("01", "root-q"), "root-q"},
        {"a plus sign", redrive("%2B1", "root-q"), "root-q"},
        {"the member form", redrive("member.1", "root-q"), "root-q"},
        {"out of order",
         redrive("2", "root-q") + "&Attribute.1.Name=DelaySeconds&Attribute.1.Value=1", "root-q"},
        {"the second of two groups", redrive("1", "mine-dlq") + redrive("2", "root-q"), "root-q"},
        {"the second Value of one group", redrive("1", "mine-dlq") + value("1", "root-q"),
         "mine-dlq"},
    };
    for (const auto& [operation, names] : {std::pair{"SetQueueAttributes", "QueueUrl=mine"},
                                           std::pair{"CreateQueue", "QueueName=mine"}}) {
        for (const auto& v : variants) {
            SCOPED_TRACE(std::string(operation) + ", " + v.name);
            const auto body = "Action=" + std::string(operation) + "&" + names + v.attributes;
            const auto request = query(body);
            // What the service is given to set.
            const auto input = query_input(
                models::query::QueryParams(models::query::decode_form(body)), operation);
            const auto stored = nlohmann::json::parse(
                input.at("Attributes").at("RedrivePolicy").get<std::string>());
            EXPECT_EQ(stored.at("deadLetterTargetArn"), arn(v.dead_letter));
            const auto targets = rules.actions(request, account);
            ASSERT_TRUE(targets);
            EXPECT_EQ(targets->back(), (PermissionTarget{"sqs:SendMessage", arn(v.dead_letter)}));
        }
    }
}

}  // namespace
}  // namespace quoravin::routes::sqs
