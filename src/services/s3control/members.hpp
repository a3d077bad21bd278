// The JSON member readers that S3 Control's operations share over inputs and stored records: the
// service's rules for reading a request's members, a member or null, whether a member is given, a
// member's text or "", and the service's tag limits. Stateless; a member answered by reference
// lives as long as the value it was read from.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/aws/json_members.hpp"
#include "models/aws/tags.hpp"
#include "models/json/members.hpp"

namespace quoravin::services::s3control {

// How S3 Control reads a request's members: each as it stands, a null one included, and one of
// the wrong type read as absent; the operations judge the values themselves, each with its own
// refusal.
inline constexpr models::aws::json_members::Rules member_rules{
    .wrong_type = models::aws::json_members::Rules::WrongType::absent, .null_is_absent = false};

// The members of a request's input under `member_rules`; an input that is no object has none.
inline models::aws::json_members::Members members_of(const nlohmann::json& input) {
    return {input, member_rules};
}

// The tags of an access point or an Outposts bucket: at most 50, a key of 1 to 128 bytes and a
// value of at most 256, "aws:" reserved.
inline constexpr models::aws::tags::Limits tag_limits{};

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
