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

// The member `name` of `value`; a null value when `value` is no object or lacks it.
inline const nlohmann::json& member_or_null(const nlohmann::json& value, std::string_view name) {
    static const nlohmann::json none;
    const auto* found = member_of(value, name);
    return found == nullptr ? none : *found;
}

// The text of the member `name` when `value` is an object holding a string there; else null.
// It lives as long as `value`.
inline const std::string* text_member(const nlohmann::json& value, std::string_view name) {
    const auto* found = member_of(value, name);
    return found != nullptr && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// Whether the member `name` of `value` is the string `text`.
inline bool text_is(const nlohmann::json& value, std::string_view name, std::string_view text) {
    const auto* found = text_member(value, name);
    return found != nullptr && *found == text;
}

}  // namespace quoravin::models::json
