#include "routes/ecs/actions.hpp"

#include <gtest/gtest.h>

#include "test_support/action_targets.hpp"

namespace quoravin::routes::ecs::actions {
namespace {

using nlohmann::json;

TEST(EcsTargets, ActionsAndRoles) {
    const Scope scope{"us-east-1", "123456789012"};
    const std::string task_role = "arn:aws:iam::123456789012:role/task";
    const std::string exec_role = "arn:aws:iam::123456789012:role/exec";
    const test_support::TargetCase cases[] = {
        {"CreateCluster", {{"clusterName", "demo"}}, Targets{{"ecs:CreateCluster", "*"}}},
        {"ListServices", json::object(), Targets{{"ecs:ListServices", "*"}}},
        {"RegisterTaskDefinition", {{"family", "web"}},
         Targets{{"ecs:RegisterTaskDefinition", "*"}}},
        {"RegisterTaskDefinition",
         {{"taskRoleArn", task_role}, {"executionRoleArn", exec_role}},
         Targets{{"ecs:RegisterTaskDefinition", "*"},
                 {"iam:PassRole", task_role},
                 {"iam:PassRole", exec_role}}},
        {"RegisterTaskDefinition", {{"executionRoleArn", exec_role}, {"taskRoleArn", 7}},
         Targets{{"ecs:RegisterTaskDefinition", "*"}, {"iam:PassRole", exec_role}}},
        // Only the registration hands roles over in its body.
        {"RunTask", {{"taskRoleArn", task_role}}, Targets{{"ecs:RunTask", "*"}}},
        {"TagResource", json::object(), std::nullopt},
        {"listClusters", json::object(), std::nullopt},
        {"", json::object(), std::nullopt},
    };
    test_support::expect_targets(cases, scope, targets);
}

}  // namespace
}  // namespace quoravin::routes::ecs::actions
