/*
 * Checks the ECS action map with a table of operations, inputs and expected targets. The rows
 * cover operations without roles, roles at the top level and below lists, values that must be
 * ignored, and names that aren't ECS operations here. All rows run through one shared helper with
 * the same scope.
 */
#include "routes/ecs/actions.hpp"

#include <gtest/gtest.h>

#include "test_support/action_targets.hpp"

namespace quoravin::routes::ecs::actions {
namespace {

using nlohmann::json;

TEST(EcsTargets, ActionsAndRoles) {
    const Scope scope{"us-east-1", "123456789012"};
    // Three distinct roles, so that a target taken from the wrong member or put in the wrong order
    // shows up.
    const std::string task_role = "arn:aws:iam::123456789012:role/task";
    const std::string exec_role = "arn:aws:iam::123456789012:role/exec";
    const std::string infra_role = "arn:aws:iam::123456789012:role/infra";
    // A wrong type is skipped without losing its neighbours: the number 7 as task role leaves the
    // execution role in place, and the number 3 in the second service leaves the first one's role.
    // RunTask ignores a role outside "overrides". The third value of a target, where present, is
    // the service that receives the role. Operation names are matched with their case, so
    // "listClusters" gives no targets at all, unlike a known operation without roles.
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
        // A launch hands over the roles of its overrides, and every role of the infrastructure
        // (through the lists on the way) to ECS itself.
        {"RunTask", {{"taskRoleArn", task_role}}, Targets{{"ecs:RunTask", "*"}}},
        {"RunTask",
         {{"overrides", {{"taskRoleArn", task_role}, {"executionRoleArn", exec_role}}},
          {"volumeConfigurations",
           {{{"managedEBSVolume", {{"roleArn", infra_role}}}}, {{"name", "v"}}}}},
         Targets{{"ecs:RunTask", "*"},
                 {"iam:PassRole", task_role},
                 {"iam:PassRole", exec_role},
                 {"iam:PassRole", infra_role, "ecs.amazonaws.com"}}},
        {"CreateService",
         {{"role", infra_role},
          {"serviceConnectConfiguration",
           {{"services", {{{"tls", {{"roleArn", task_role}}}}, {{"tls", {{"roleArn", 3}}}}}}}}},
         Targets{{"ecs:CreateService", "*"},
                 {"iam:PassRole", infra_role, "ecs.amazonaws.com"},
                 {"iam:PassRole", task_role, "ecs.amazonaws.com"}}},
        {"UpdateService", {{"role", infra_role}}, Targets{{"ecs:UpdateService", "*"}}},
        // A list of lists is no member's shape.
        {"UpdateService",
         json::parse(R"({"volumeConfigurations": [[{"managedEBSVolume": {"roleArn": ")" +
                     infra_role + R"("}}]]})"),
         Targets{{"ecs:UpdateService", "*"}}},
        {"TagResource", json::object(), std::nullopt},
        {"listClusters", json::object(), std::nullopt},
        {"", json::object(), std::nullopt},
    };
    // Passes the function itself, so the helper calls it for the table's rows.
    test_support::expect_targets(cases, scope, targets);
}

}  // namespace
}  // namespace quoravin::routes::ecs::actions
