// text_member: the text of a JSON member read in place, for the services that read stored
// records and inputs member by member (models::json::member_of finds the member). Stateless; the
// answer lives as long as the value it was read from.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/json/members.hpp"

namespace quoravin::services::json_members {

// The text of the member `name` when `value` is an object holding a string there; else null.
inline const std::string* text_member(const nlohmann::json& value, std::string_view name) {
    const auto* found = models::json::member_of(value, name);
    return found != nullptr && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

}  // namespace quoravin::services::json_members
