// The JSON integers S3 Files inputs carry: a count, a size, a version. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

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

}  // namespace quoravin::services::s3files
