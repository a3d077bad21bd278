// JSON equality and lookup as the state machine language uses them. Pure functions over plain
// values, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <span>

#include "services/json_path/json_path.hpp"

namespace quoravin::services::states {

// Same type and equal content: objects member by member, arrays element by element, and numbers
// only when both are integers of equal value or both are fractions of equal value, so 1 is not
// 1.0 (nlohmann's == says they are equal). An unsigned and a signed integer of the same value
// are equal.
bool json_equal(const nlohmann::json& a, const nlohmann::json& b);

// The value at `steps` below `root`: a member step takes the member of an object, an index step
// the element of an array; anything else finds nothing (null). The result points into `root`.
const nlohmann::json* find_at(const nlohmann::json& root, std::span<const json_path::Step> steps);

}  // namespace quoravin::services::states
