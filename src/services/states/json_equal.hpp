// JSON equality and lookup as the state machine language uses them. Pure functions over plain
// values, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <span>

#include "models/json_equal.hpp"
#include "services/json_path/json_path.hpp"

namespace quoravin::services::states {

using models::json_equal;

// The value at `steps` below `root`: a member step takes the member of an object, an index step
// the element of an array; anything else finds nothing (null). The result points into `root`.
const nlohmann::json* find_at(const nlohmann::json& root, std::span<const json_path::Step> steps);

}  // namespace quoravin::services::states
