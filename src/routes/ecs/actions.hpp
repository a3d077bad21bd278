// The ECS rules of the action map: "ecs:" and the operation on "*" for each of its operations,
// and the roles RegisterTaskDefinition hands to the service. Pure functions; safe from any
// thread.
#pragma once

#include <optional>
#include <string_view>

#include "services/iam/actions/action_map.hpp"

namespace quoravin::routes::ecs::actions {

using services::iam::actions::Input;
using services::iam::actions::Scope;
using services::iam::actions::Targets;

// Every ECS operation acts on "*"; RegisterTaskDefinition goes on with "iam:PassRole" on
// "taskRoleArn" and then on "executionRoleArn", each when it is a JSON string. Nothing for any
// other operation.
std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input);

}  // namespace quoravin::routes::ecs::actions
