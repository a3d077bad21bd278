#include "routes/ecr/actions.hpp"

#include <array>

#include "models/operation_table.hpp"

namespace quoravin::routes::ecr::actions {

using models::operation_table::listed;
using routes::actions::same;

namespace {

constexpr std::string_view ecr_prefix = "ecr";

constexpr std::array<std::string_view, 17> repository_operations{
    "CreateRepository",       "DeleteRepository",          "DescribeImages",
    "ListImages",             "BatchGetImage",             "BatchDeleteImage",
    "PutImage",               "StartImageScan",            "DescribeImageScanFindings",
    "PutImageScanningConfiguration", "PutImageTagMutability", "GetLifecyclePolicy",
    "PutLifecyclePolicy",     "DeleteLifecyclePolicy",     "GetRepositoryPolicy",
    "SetRepositoryPolicy",    "DeleteRepositoryPolicy"};

constexpr std::array<std::string_view, 3> tag_operations{"TagResource", "UntagResource",
                                                         "ListTagsForResource"};

}  // namespace

std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input) {
    if (listed(repository_operations, operation)) {
        return same(ecr_prefix, operation,
                    scope.arn(ecr_prefix, "repository/" + input.required("repositoryName")));
    }
    if (listed(tag_operations, operation)) {
        return same(ecr_prefix, operation, input.required("resourceArn"));
    }
    if (operation == "DescribeRepositories" || operation == "GetAuthorizationToken") {
        return same(ecr_prefix, operation, "*");
    }
    return std::nullopt;
}

}  // namespace quoravin::routes::ecr::actions
