// The JSON member readers that services share over stored records and inputs, read in place:
// a member or null, a member's text, whether a member holds a given text (models::json::member_of
// finds the member). Stateless; an answer by reference or pointer lives as long as the value it
// was read from.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/json/members.hpp"

namespace quoravin::services::json_members {

// The member `name` of `value`; a null value when `value` is no object or lacks it.
inline const nlohmann::json& member_or_null(const nlohmann::json& value, std::string_view name) {
    static const nlohmann::json none;
    const auto* found = models::json::member_of(value, name);
    return found == nullptr ? none : *found;
}

// The text of the member `name` when `value` is an object holding a string there; else null.
inline const std::string* text_member(const nlohmann::json& value, std::string_view name) {
    const auto* found = models::json::member_of(value, name);
    return found != nullptr && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// Whether the member `name` of `value` is the string `text`.
inline bool text_is(const nlohmann::json& value, std::string_view name, std::string_view text) {
    const auto* found = text_member(value, name);
    return found != nullptr && *found == text;
}

}  // namespace quoravin::services::json_members
