// Catalog: the rules of task definitions: the name rule shared with services, the validation of
// a definition before it is registered, and the resolution of a reference (family,
// family:revision or an ARN holding "task-definition/") to a registered revision. Pure functions
// over values; `resolve` reads the region state it is given, which the caller holds inside an
// ECS state edit.
#pragma once

#include <string_view>

#include "models/ecs/records.hpp"
#include "services/ecs/state/state.hpp"

namespace quoravin::services::ecs::catalog {

// 1 to 255 bytes, each an ASCII letter, digit, "-" or "_".
bool valid_name(std::string_view name);

// Throws the first "ClientException" (400) the definition deserves; nothing for a valid one.
void validate(const models::ecs::NewTaskDefinition& definition);

// A copy of the revision the reference names: "family:n" (n decimal, one leading "+" allowed)
// the n-th revision whatever its status, a bare family its highest active revision. Only the
// text after the last "task-definition/" counts. Throws "ClientException" (400) "Unable to
// describe task definition.".
models::ecs::TaskDefinition resolve(const state::RegionState& region, std::string_view reference);

}  // namespace quoravin::services::ecs::catalog
