// Readers of the JSON values of S3 Files (the members of a call, stored records): integers,
// members, the validation error.
// Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "models/aws/json_members.hpp"
#include "models/error.hpp"
#include "models/json/members.hpp"

namespace quoravin::services::s3files {

// The value of a JSON integer that is not negative; none for anything else (a negative or
// fractional number, a text, null).
inline std::optional<std::uint64_t> whole_number(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

// The member `name` of `object`; null when `object` is no object or lacks it.
using models::json::member_of;

// "ValidationException" with `message` (400).
inline AwsError validation_error(std::string message) {
    return AwsError("ValidationException", std::move(message), 400);
}

// "ValidationException" "Missing string parameter" (400): a required text missing.
inline AwsError missing_text(std::string_view) {
    return validation_error("Missing string parameter");
}

// How S3 Files reads the members of a JSON value (a call's, a stored record's): `find` gives a
// member as it stands, null included; for a typed read a member of another type, null included,
// is absent; a required text missing is missing_text().
inline constexpr models::aws::json_members::Rules member_rules{
    .wrong_type = models::aws::json_members::Rules::WrongType::absent,
    .null_is_absent = false,
    .missing = missing_text};

// The members of `value` under `member_rules`; keeps a reference to `value`.
inline models::aws::json_members::Members members(const nlohmann::json& value) {
    return {value, member_rules};
}

}  // namespace quoravin::services::s3files
