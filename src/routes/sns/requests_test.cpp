#include "routes/sns/requests.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "routes/sns/local_topics.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/sns/sns.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::routes::sns {
namespace {

using nlohmann::json;

const std::string region = "us-east-1";
const std::string orders = "arn:aws:sns:us-east-1:000000000000:orders";

class SnsRequests : public ::testing::Test {
  protected:
    SnsRequests() { run("CreateTopic", {{"Name", "orders"}}); }

    json run(std::string_view operation, const json& input) {
        return service->execute(region, *request_of(operation, input));
    }

    std::shared_ptr<services::sns::Sns> service = std::make_shared<services::sns::Sns>(
        "000000000000", std::make_shared<services::clock::ManualClock>(),
        std::make_shared<services::ids::SequentialIds>());
};

json with_bad_binary() {
    return {{"a", {{"DataType", "String"}, {"StringValue", "x"}, {"BinaryValue", "!"}}}};
}

// A call with several faults is refused for the one the operation meets first, wherever its
// decoding found them.
TEST_F(SnsRequests, ACallWithSeveralFaultsIsRefusedForTheFirstTheOperationMeets) {
    const auto bad = [](const std::string& message) { return "InvalidParameter: " + message; };
    const auto missing = std::string("NotFound: Resource does not exist");
    const json http{
        {"TopicArn", orders}, {"Protocol", "http"}, {"Endpoint", "http://127.0.0.1:9/"}};
    const auto subscribing = [&](json attributes) {
        auto input = http;
        input["Attributes"] = std::move(attributes);
        return input;
    };
    const std::string unsigned_refused =
        "NotImplemented: Signed HTTP envelopes are unavailable; local receivers may opt in with "
        "Attributes.LocalUnsignedDelivery=true";
    const struct {
        std::string operation;
        json input;
        std::string expected;
    } cases[] = {
        // The size, with its binary values, is measured before the subject is read; the
        // attributes' own checks come after it.
        {"Publish",
         {{"TopicArn", orders},
          {"Message", "m"},
          {"Subject", 5},
          {"MessageAttributes", with_bad_binary()}},
         bad("BinaryValue must be base64")},
        {"Publish",
         {{"TopicArn", orders},
          {"Message", "m"},
          {"Subject", 5},
          {"MessageAttributes", {{"AWS.a", {{"DataType", "String"}, {"StringValue", "x"}}}}}},
         bad("Subject must be a string")},
        {"Publish",
         {{"TopicArn", orders}, {"Message", ""}, {"MessageAttributes", 5}},
         bad("Message must be nonempty and at most 256 KiB including attributes")},
        {"Publish", {{"TopicArn", orders + "x"}, {"Message", 5}}, missing},
        {"Publish",
         {{"PhoneNumber", 5}, {"TopicArn", 1}},
         "NotImplemented: Direct SMS and mobile publishing is unavailable"},
        {"PublishBatch",
         {{"TopicArn", orders},
          {"PublishBatchRequestEntries",
           {{{"Id", "a"}, {"Message", "m"}, {"MessageAttributes", with_bad_binary()}}}}},
         bad("BinaryValue must be base64")},
        {"PublishBatch", {{"TopicArn", orders + "x"}, {"PublishBatchRequestEntries", 5}}, missing},
        // The opt-in to unsigned delivery is read before the rest of the attributes.
        {"Subscribe", subscribing({{"LocalUnsignedDelivery", "true"}, {"RawMessageDelivery", 5}}),
         bad("Attribute values must be strings")},
        {"Subscribe", subscribing({{"LocalUnsignedDelivery", true}}), unsigned_refused},
        {"Subscribe", subscribing(json::array()), unsigned_refused},
        {"ConfirmSubscription",
         {{"TopicArn", orders}, {"Token", "none"}, {"AuthenticateOnUnsubscribe", 5}},
         bad("Invalid or expired confirmation token")},
        {"CreateTopic", {{"Name", "bad name"}, {"Tags", 5}}, bad("Invalid topic name")},
        {"AddPermission",
         {{"TopicArn", orders},
          {"Label", "p"},
          {"AWSAccountId", {"111122223333"}},
          {"ActionName", {"Bogus", 5}}},
         bad("Invalid permission action")},
        {"AddPermission",
         {{"TopicArn", orders},
          {"Label", "p"},
          {"AWSAccountId", {"111122223333"}},
          {"ActionName", {5, "Bogus"}}},
         bad("Invalid action")},
        {"AddPermission", {{"TopicArn", orders + "x"}, {"Label", 5}, {"AWSAccountId", 5}}, missing},
        {"ListSubscriptionsByTopic", {{"TopicArn", orders + "x"}, {"NextToken", 5}}, missing},
        {"ListSubscriptionsByTopic",
         {{"TopicArn", orders}, {"NextToken", 5}},
         bad("Invalid NextToken")},
        {"UntagResource", {{"ResourceArn", orders + "x"}, {"TagKeys", 5}}, missing},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test_support::outcome_line([&] { run(c.operation, c.input); }), c.expected)
            << c.operation << " " << c.input.dump();
    }
}

TEST_F(SnsRequests, StepFunctionsPublishesThroughTheSameDecoding) {
    LocalTopics topics(service);
    EXPECT_EQ(test_support::outcome_line([&] { topics.publish(region, json::array()); }),
              "InvalidParameter: Request must be an object");
    EXPECT_EQ(test_support::outcome_line([&] {
                  topics.publish(region, {{"TopicArn", orders}, {"Message", "m"}, {"Subject", 5}});
              }),
              "InvalidParameter: Subject must be a string");
    EXPECT_TRUE(topics.publish(region, {{"TopicArn", orders}, {"Message", "m"}, {"Subject", "s"}})
                    .contains("MessageId"));
}

}  // namespace
}  // namespace quoravin::routes::sns
