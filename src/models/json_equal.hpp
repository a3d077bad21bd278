// Strict JSON equality: what the state machine language's comparisons and the fingerprints of
// idempotent requests mean by "the same value". A pure function, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

namespace quoravin::models {

// Same type and equal content: objects member by member, arrays element by element, and numbers
// only when both are integers of equal value or both are fractions of equal value, so 1 is not
// 1.0 (nlohmann's == says they are equal). An unsigned and a signed integer of the same value
// are equal.
bool json_equal(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace quoravin::models
