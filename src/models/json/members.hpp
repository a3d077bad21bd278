// Members of request bodies as the JSON protocols read them: a member of the wrong type counts as
// absent. Stateless functions over values the caller keeps alive.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quoravin::models::json {

// The member `name` of an object; null when `value` is no object or has no such member.
const nlohmann::json* member_of(const nlohmann::json& value, std::string_view name);

// The text of the member `name` when it is a string.
std::optional<std::string> string_member(const nlohmann::json& value, std::string_view name);

// The integer a value holds when the reader kept it as one (no fraction or exponent) and it fits
// a signed 64-bit value.
std::optional<std::int64_t> integer_of(const nlohmann::json& value);

}  // namespace quoravin::models::json
