/*
 * Runs targets() over a table of calls and compares the targets each one yields, then over calls
 * whose required member is missing or not a text and compares the refusal. Both halves use the
 * same scope and the same sample ARNs.
 */
#include "routes/states/actions.hpp"

#include <gtest/gtest.h>

#include "test_support/action_targets.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::routes::states::actions {
namespace {

using nlohmann::json;

TEST(StatesTargets, ActionsAndResources) {
    // Only CreateStateMachine reads the scope. Its region and account match those in the machine
    // ARN below, so the ARN composed from the name "m" equals the one the other rows send.
    const Scope scope{"us-east-1", "000000000000"};
    const std::string machine = "arn:aws:states:us-east-1:000000000000:stateMachine:m";
    const std::string execution = "arn:aws:states:us-east-1:000000000000:execution:m:e";
    const std::string role = "arn:aws:iam::000000000000:role/sfn";
    // Each row holds an operation, its input and the expected targets, with nullopt for an
    // operation that is not covered. The last rows show that a stateMachineArn member alone does
    // not make an operation covered, and that names match by exact case: "createStateMachine"
    // finds nothing.
    const test_support::TargetCase cases[] = {
        {"CreateStateMachine",
         {{"name", "m"}, {"roleArn", role}},
         Targets{{"states:CreateStateMachine", machine}, {"iam:PassRole", role}}},
        // A role of another type adds no PassRole; the request layer refuses it.
        {"CreateStateMachine",
         {{"name", "m"}, {"roleArn", 5}},
         Targets{{"states:CreateStateMachine", machine}}},
        {"UpdateStateMachine",
         {{"stateMachineArn", machine}, {"roleArn", role}},
         Targets{{"states:UpdateStateMachine", machine}, {"iam:PassRole", role}}},
        {"UpdateStateMachine",
         {{"stateMachineArn", machine}, {"definition", "{}"}},
         Targets{{"states:UpdateStateMachine", machine}}},
        {"DescribeStateMachine",
         {{"stateMachineArn", machine}},
         Targets{{"states:DescribeStateMachine", machine}}},
        {"DeleteStateMachine",
         {{"stateMachineArn", machine}},
         Targets{{"states:DeleteStateMachine", machine}}},
        // The ARN as sent, whatever region or account it names.
        {"StartExecution",
         {{"stateMachineArn", "arn:aws:states:eu-west-1:111111111111:stateMachine:x"}},
         Targets{
             {"states:StartExecution", "arn:aws:states:eu-west-1:111111111111:stateMachine:x"}}},
        {"ListExecutions",
         {{"stateMachineArn", machine}, {"statusFilter", "RUNNING"}},
         Targets{{"states:ListExecutions", machine}}},
        {"DescribeExecution",
         {{"executionArn", execution}},
         Targets{{"states:DescribeExecution", execution}}},
        {"StopExecution",
         {{"executionArn", execution}, {"error", "E"}},
         Targets{{"states:StopExecution", execution}}},
        {"GetExecutionHistory",
         {{"executionArn", execution}},
         Targets{{"states:GetExecutionHistory", execution}}},
        {"ListStateMachines", json::object(), Targets{{"states:ListStateMachines", "*"}}},
        {"StartSyncExecution", {{"stateMachineArn", machine}}, std::nullopt},
        {"TagResource", json::object(), std::nullopt},
        {"createStateMachine", {{"name", "m"}}, std::nullopt},
    };
    test_support::expect_targets(cases, scope, targets);
    // The first row has a role but no name, and the name is read first, so it is the one reported.
    // The second shows that a number in place of an ARN is refused with the same message as an
    // absent one.
    const struct {
        std::string operation;
        json input;
        std::string message;
    } refused[] = {
        {"CreateStateMachine", {{"roleArn", role}}, "The request must contain the parameter name"},
        {"StartExecution",
         {{"stateMachineArn", 7}},
         "The request must contain the parameter stateMachineArn"},
        {"GetExecutionHistory", json::object(),
         "The request must contain the parameter executionArn"},
    };
    for (const auto& c : refused) {
        // The call sits in a lambda so that it runs inside refusal_of, where its exception can be
        // turned into a value. The parentheses around the expected Refusal keep the commas in its
        // braces from splitting the macro's arguments.
        EXPECT_EQ(test_support::refusal_of([&] { targets(c.operation, scope, Input(c.input)); }),
                  (test_support::Refusal{"MissingParameter", c.message, 400}))
            << c.operation;
    }
}

}  // namespace
}  // namespace quoravin::routes::states::actions
