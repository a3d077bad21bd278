// The JSON member readers that S3 Control's operations share over inputs and stored records: a
// member or null, whether a member is given, a member's text or "". Stateless; a member answered
// by reference lives as long as the value it was read from.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/json/members.hpp"

namespace quoravin::services::s3control {

// The member `name` of `value`; a null value when `value` is no object or lacks it.
using models::json::member_or_null;

// Whether `input` holds the member `name` with a value other than null.
inline bool given(const nlohmann::json& input, std::string_view name) {
    const auto* found = models::json::member_of(input, name);
    return found != nullptr && !found->is_null();
}

// The text of the member `name` of `record`; "" when it is absent or no string.
inline std::string text_or_empty(const nlohmann::json& record, std::string_view name) {
    const auto* found = models::json::member_of(record, name);
    return found != nullptr && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace quoravin::services::s3control
