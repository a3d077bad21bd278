#include "routes/ecr/actions.hpp"

#include <gtest/gtest.h>

#include "test_support/action_targets.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::routes::ecr::actions {
namespace {

using nlohmann::json;

TEST(EcrTargets, ActionsAndResources) {
    const Scope scope{"us-east-1", "123456789012"};
    const std::string repository = "arn:aws:ecr:us-east-1:123456789012:repository/";
    const std::string other = "arn:aws:ecr:eu-west-1:210987654321:repository/o";
    const test_support::TargetCase cases[] = {
        {"CreateRepository", {{"repositoryName", "team/app"}},
         Targets{{"ecr:CreateRepository", repository + "team/app"}}},
        // Always a name, even when it reads as an ARN.
        {"SetRepositoryPolicy", {{"repositoryName", other}},
         Targets{{"ecr:SetRepositoryPolicy", repository + other}}},
        {"PutImage", {{"repositoryName", "app"}}, Targets{{"ecr:PutImage", repository + "app"}}},
        {"TagResource", {{"resourceArn", other}}, Targets{{"ecr:TagResource", other}}},
        {"DescribeRepositories", {{"repositoryNames", {"a"}}},
         Targets{{"ecr:DescribeRepositories", "*"}}},
        {"GetAuthorizationToken", json::object(), Targets{{"ecr:GetAuthorizationToken", "*"}}},
        {"InitiateLayerUpload", {{"repositoryName", "app"}}, std::nullopt},
        {"CreateRepositor", {{"repositoryName", "app"}}, std::nullopt},
    };
    test_support::expect_targets(cases, scope, targets);
    for (const auto& required :
         {std::pair{"DeleteRepository", "repositoryName"}, {"ListTagsForResource", "resourceArn"}}) {
        const auto missing = test_support::refusal_of(
            [&] { targets(required.first, scope, Input(json{{"repositoryName", 7}})); });
        EXPECT_EQ(missing.code, "MissingParameter") << required.first;
        EXPECT_NE(missing.message.find(required.second), std::string::npos) << missing.message;
    }
}

}  // namespace
}  // namespace quoravin::routes::ecr::actions
