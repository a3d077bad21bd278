// The two readers of single members of a Secrets Manager body held as a JSON value, which,
// unlike the protocol's typed accessors, refuse a member given as null. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quoravin::services::secretsmanager {

// Absent: none; a JSON boolean: its value; anything else (null included):
// "InvalidParameterException" (400) "<name> must be a boolean".
std::optional<bool> optional_bool(const nlohmann::json& body, std::string_view name);
// A nonempty JSON string; anything else (absent, null, another type, ""):
// "InvalidParameterException" (400) "<name> must be a nonempty string".
std::string required_text(const nlohmann::json& body, std::string_view name);

}  // namespace quoravin::services::secretsmanager
