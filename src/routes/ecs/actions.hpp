// The ECS rules of the action map: "ecs:" and the operation on "*" for each of its operations,
// and the roles the input hands to the service. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "routes/actions/action_map.hpp"

namespace quoravin::routes::ecs::actions {

using routes::actions::Input;
using routes::actions::Scope;
using routes::actions::Targets;

// Every ECS operation acts on "*"; then "iam:PassRole" on each role its input names as a JSON
// string (lists on the way are walked): RegisterTaskDefinition's "taskRoleArn" and then
// "executionRoleArn", and RunTask's in its "overrides", passed to the tasks
// ("ecs-tasks.amazonaws.com"); the infrastructure roles of RunTask, CreateService and
// UpdateService (a service's "role", its load balancers', lifecycle hooks', service mesh's,
// volumes' and lattice's "roleArn"), passed to ECS ("ecs.amazonaws.com"). Nothing for any other
// operation.
std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input);

}  // namespace quoravin::routes::ecs::actions
