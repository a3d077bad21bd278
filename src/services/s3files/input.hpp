// Readers of the JSON input of S3 Files operations: integers, members, the validation error.
// Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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

}  // namespace quoravin::services::s3files
