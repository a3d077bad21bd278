#include "routes/sns/actions.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "test_support/action_targets.hpp"
#include "test_support/error_of.hpp"

namespace quoravin::routes::sns::actions {
namespace {

using nlohmann::json;

TEST(SnsTargets, ActionsAndResources) {
    const Scope scope{"us-east-1", "000000000000"};
    const std::string orders = "arn:aws:sns:us-east-1:000000000000:orders";
    const std::string other = "arn:aws:sns:eu-west-1:111111111111:jobs";
    const test_support::TargetCase cases[] = {
        {"CreateTopic", {{"Name", "orders"}}, Targets{{"sns:CreateTopic", orders}}},
        {"GetTopicAttributes", {{"TopicArn", other}}, Targets{{"sns:GetTopicAttributes", other}}},
        {"AddPermission", {{"TopicArn", orders}}, Targets{{"sns:AddPermission", orders}}},
        {"Publish", {{"TopicArn", orders}}, Targets{{"sns:Publish", orders}}},
        {"Publish", {{"TopicArn", 3}, {"TargetArn", other}}, Targets{{"sns:Publish", other}}},
        {"Publish", {{"PhoneNumber", "+1555"}}, Targets{{"sns:Publish", "*"}}},
        {"PublishBatch", {{"TopicArn", orders}}, Targets{{"sns:Publish", orders}}},
        {"Unsubscribe", {{"SubscriptionArn", orders + ":0f1e"}}, Targets{{"sns:Unsubscribe", orders}}},
        {"GetSubscriptionAttributes", {{"SubscriptionArn", "plain"}},
         Targets{{"sns:GetSubscriptionAttributes", "plain"}}},
        {"TagResource", {{"ResourceArn", orders}}, Targets{{"sns:TagResource", orders}}},
        {"ListTopics", json::object(), Targets{{"sns:ListTopics", "*"}}},
        {"ListSubscriptions", json::object(), Targets{{"sns:ListSubscriptions", "*"}}},
        {"CreatePlatformApplication", json::object(), std::nullopt},
    };
    test_support::expect_targets(cases, scope, targets);
    for (const auto& [operation, member] :
         std::vector<std::pair<std::string, std::string>>{{"CreateTopic", "Name"},
                                                          {"DeleteTopic", "TopicArn"},
                                                          {"PublishBatch", "TopicArn"},
                                                          {"Unsubscribe", "SubscriptionArn"},
                                                          {"UntagResource", "ResourceArn"}}) {
        EXPECT_EQ(test_support::error_of([&] {
                      targets(operation, scope, Input(json::object()));
                  }).message,
                  "The request must contain the parameter " + member)
            << operation;
    }
}

}  // namespace
}  // namespace quoravin::routes::sns::actions
