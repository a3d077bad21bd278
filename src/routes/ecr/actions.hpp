// The ECR rules of the action map: the IAM action ("ecr:" and the operation) and the resource of
// every ECR operation. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "routes/actions/action_map.hpp"

namespace quoravin::routes::ecr::actions {

using routes::actions::Input;
using routes::actions::Scope;
using routes::actions::Targets;

// The repository operations on the scope's "repository/{repositoryName}" ARN (the member
// required, always read as a name), the tag operations on their "resourceArn" (required) as it
// is, DescribeRepositories and GetAuthorizationToken on "*"; nothing for any other operation
// (the layer-upload operations among them).
std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input);

}  // namespace quoravin::routes::ecr::actions
