/*
 * Checks the targets of SSM operations without an endpoint or a store. A table pairs an operation
 * and its input with the expected targets, and a second list covers the required members whose
 * absence must throw.
 */
#include "routes/ssm/actions.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "test_support/action_targets.hpp"
#include "test_support/failure_text.hpp"

namespace quoravin::routes::ssm::actions {
namespace {

using nlohmann::json;

TEST(ParameterStoreTargets, ActionsAndResources) {
    const Scope scope{"us-east-1", "000000000000"};
    // Written out rather than built with Scope::arn, so a change in how the ARN is put together
    // shows up as a failure.
    const std::string own = "arn:aws:ssm:us-east-1:000000000000:parameter/";
    const std::string setting =
        "arn:aws:ssm:us-east-1:000000000000:servicesetting/ssm/parameter-store/"
        "default-parameter-tier";
    // The rows hold the edge cases of each family. The ARN of account 111111111111 keeps its ":1",
    // while the scope's own ARN loses ":live". The number 3 among Names is skipped and its
    // neighbours stay. Names given as a plain string yields an empty list, which must stay
    // distinct from the std::nullopt of SendCommand.
    const test_support::TargetCase cases[] = {
        {"GetParameter", {{"Name", " /app/db:3\t"}}, Targets{{"ssm:GetParameter", own + "app/db"}}},
        {"GetParameter",
         {{"Name", own + "app/db:live"}},
         Targets{{"ssm:GetParameter", own + "app/db"}}},
        {"GetParameter",
         {{"Name", "arn:aws:ssm:us-east-1:111111111111:parameter/x:1"}},
         Targets{{"ssm:GetParameter", "arn:aws:ssm:us-east-1:111111111111:parameter/x:1"}}},
        {"PutParameter", {{"Name", "plain"}}, Targets{{"ssm:PutParameter", own + "plain"}}},
        {"GetParametersByPath",
         {{"Path", "/app/"}},
         Targets{{"ssm:GetParametersByPath", own + "app/"}}},
        {"GetParameters",
         {{"Names", {"/a", 3, "/b:1"}}},
         Targets{{"ssm:GetParameters", own + "a"}, {"ssm:GetParameters", own + "b"}}},
        {"DeleteParameters", {{"Names", "/a"}}, Targets{}},
        {"GetServiceSetting",
         {{"SettingId", "/ssm/parameter-store/default-parameter-tier"}},
         Targets{{"ssm:GetServiceSetting", setting}}},
        {"ResetServiceSetting",
         {{"SettingId", setting}},
         Targets{{"ssm:ResetServiceSetting", setting}}},
        {"ListTagsForResource",
         {{"ResourceType", "Document"}, {"ResourceId", "/a"}},
         Targets{{"ssm:ListTagsForResource", "*"}}},
        {"AddTagsToResource",
         {{"ResourceType", "Parameter"}, {"ResourceId", "/a"}},
         Targets{{"ssm:AddTagsToResource", own + "a"}}},
        {"DescribeParameters", json::object(), Targets{{"ssm:DescribeParameters", "*"}}},
        {"SendCommand", json::object(), std::nullopt},
    };
    test_support::expect_targets(cases, scope, targets);
    // A Path of the wrong type, 3, is reported just like a missing one. The ListTagsForResource
    // row shows that ResourceId is demanded even for a "Document", whose target would be "*"
    // whatever the id.
    for (const auto& [operation, input, member] :
         {std::tuple{"GetParameter", json::object(), "Name"},
          std::tuple{"GetParametersByPath", json{{"Path", 3}}, "Path"},
          std::tuple{"ListTagsForResource", json{{"ResourceType", "Document"}}, "ResourceId"},
          std::tuple{"UpdateServiceSetting", json::object(), "SettingId"}}) {
        EXPECT_EQ(test_support::failure_text<AwsError>(
                      [&] { targets(operation, scope, Input(input)); }, "none"),
                  std::string("MissingParameter: The request must contain the parameter ") + member)
            << operation;
    }
}

}  // namespace
}  // namespace quoravin::routes::ssm::actions
