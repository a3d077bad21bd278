// Catalog: the rules of task definitions: the name rule shared with services, the validation of
// a definition before it is registered, and the resolution of a reference (family,
// family:revision or an ARN holding "task-definition/") to a registered revision. Pure functions
// over values; `resolve` reads the region state it is given, which the caller holds inside an
// ECS state edit.
#pragma once

#include <cstddef>
#include <string_view>

#include "models/ecs/records.hpp"
#include "models/error.hpp"
#include "services/ecs/state/state.hpp"

namespace quoravin::services::ecs::catalog {

// ECS's quota on a task definition: its compact JSON text, its tags aside, in bytes.
inline constexpr std::size_t most_definition_bytes = 65'536;
// The longest RegisterTaskDefinition body read at all: the quota, the 50 tags a definition may
// carry and room for spacing. A longer body is refused for its length as sent, unread.
inline constexpr std::size_t most_registration_body = 262'144;

// "ClientException" (400) "Actual length: '{length}'. Max allowed length is '65536' bytes.".
AwsError oversized(std::size_t length);

// The length of the definition's compact JSON text without its tags (lists left empty count as
// absent): what the quota measures.
std::size_t definition_size(const models::ecs::NewTaskDefinition& definition);

// About the bytes one registered revision of `definition` holds in memory.
std::size_t held_bytes(const models::ecs::NewTaskDefinition& definition);

// 1 to 255 bytes, each an ASCII letter, digit, "-" or "_".
bool valid_name(std::string_view name);

// Throws the first "ClientException" (400) the definition deserves (its size first); nothing
// for a valid one.
void validate(const models::ecs::NewTaskDefinition& definition);

// A copy of the revision the reference names: "family:n" (n decimal, one leading "+" allowed)
// the n-th revision whatever its status, a bare family its highest active revision. Only the
// text after the last "task-definition/" counts. Throws "ClientException" (400) "Unable to
// describe task definition.".
models::ecs::TaskDefinition resolve(const state::RegionState& region, std::string_view reference);

}  // namespace quoravin::services::ecs::catalog
