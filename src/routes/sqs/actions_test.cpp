#include "routes/sqs/actions.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "routes/sqs/query_input.hpp"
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

// A queue SQS sends to for the caller is hers to send to: a RedrivePolicy's dead-letter queue
// (in the JSON "Attributes" and in the Query pairs as the call's decoding reads them alike) and
// a move task's destination.
TEST(SqsTargets, QueuesSentToForTheCaller) {
    const Scope scope{"us-east-1", "000000000000"};
    const std::string mine = "arn:aws:sqs:us-east-1:000000000000:mine";
    const std::string dead = "arn:aws:sqs:us-east-1:000000000000:dead";
    const std::string redrive = R"({"deadLetterTargetArn":")" + dead + R"(","maxReceiveCount":3})";
    const test_support::TargetCase cases[] = {
        {"CreateQueue",
         {{"QueueName", "mine"}, {"Attributes", {{"RedrivePolicy", redrive}}}},
         Targets{{"sqs:CreateQueue", mine}, {"sqs:SendMessage", dead}}},
        {"SetQueueAttributes",
         query_input(models::query::QueryParams({{"QueueUrl", "mine"},
                                                 {"Attribute.1.Name", "DelaySeconds"},
                                                 {"Attribute.1.Value", "1"},
                                                 {"Attribute.2.Name", "RedrivePolicy"},
                                                 {"Attribute.2.Value", redrive}}),
                     "SetQueueAttributes"),
         Targets{{"sqs:SetQueueAttributes", mine}, {"sqs:SendMessage", dead}}},
        // Named by its URL, the dead-letter queue is decided by its ARN.
        {"SetQueueAttributes",
         {{"QueueUrl", "mine"},
          {"Attributes",
           {{"RedrivePolicy",
             R"({"deadLetterTargetArn":"http://h/us-east-1/000000000000/dead"})"}}}},
         Targets{{"sqs:SetQueueAttributes", mine}, {"sqs:SendMessage", dead}}},
        // Clearing the policy, or one SQS refuses, sends nowhere.
        {"SetQueueAttributes",
         {{"QueueUrl", "mine"}, {"Attributes", {{"RedrivePolicy", ""}}}},
         Targets{{"sqs:SetQueueAttributes", mine}}},
        {"CreateQueue",
         {{"QueueName", "mine"}, {"Attributes", {{"RedrivePolicy", "{"}}}},
         Targets{{"sqs:CreateQueue", mine}}},
        {"StartMessageMoveTask",
         {{"SourceArn", dead}, {"DestinationArn", mine}},
         Targets{{"sqs:StartMessageMoveTask", dead}, {"sqs:SendMessage", mine}}},
    };
    test_support::expect_targets(cases, scope, targets);
}

}  // namespace
}  // namespace quoravin::routes::sqs::actions
