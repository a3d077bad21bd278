#include "routes/sqs/actions.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "test_support/action_targets.hpp"
#include "test_support/error_of.hpp"

namespace quoravin::routes::sqs::actions {
namespace {

using nlohmann::json;

TEST(SqsTargets, ActionsAndResources) {
    const Scope scope{"us-east-1", "000000000000"};
    const std::string orders = "arn:aws:sqs:us-east-1:000000000000:orders";
    const test_support::TargetCase cases[] = {
        {"CreateQueue", {{"QueueName", "orders"}}, Targets{{"sqs:CreateQueue", orders}}},
        {"SendMessage",
         {{"QueueUrl", "http://h/us-east-1/000000000000/orders/"}},
         Targets{{"sqs:SendMessage", orders}}},
        {"SendMessage",
         {{"QueueUrl", "arn:aws:sqs:eu-west-1:111111111111:orders"}},
         Targets{{"sqs:SendMessage", orders}}},
        {"DeleteMessageBatch", {{"QueueUrl", "orders"}}, Targets{{"sqs:DeleteMessage", orders}}},
        {"GetQueueAttributes",
         {{"QueueUrl", "http://h/us-east-1/000000000000/orders"}},
         Targets{{"sqs:GetQueueAttributes", orders}}},
        {"StartMessageMoveTask",
         {{"SourceArn", "arn:x"}},
         Targets{{"sqs:StartMessageMoveTask", "arn:x"}}},
        {"ListQueues", json::object(), Targets{{"sqs:ListQueues", "*"}}},
        {"CancelMessageMoveTask", json::object(), Targets{{"sqs:CancelMessageMoveTask", "*"}}},
        {"Frobnicate", json::object(), std::nullopt},
    };
    test_support::expect_targets(cases, scope, targets);
    for (const auto* operation : {"GetQueueAttributes", "PurgeQueue"}) {
        EXPECT_EQ(test_support::error_of([&] {
                      targets(operation, scope, Input(json{{"QueueUrl", 5}}));
                  }).message,
                  "The request must contain the parameter QueueUrl")
            << operation;
    }
}

}  // namespace
}  // namespace quoravin::routes::sqs::actions
