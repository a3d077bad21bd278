// Strict decimal integers as AWS parameters, list numbers, paging offsets and path indexes
// write them: an optional sign, ASCII digits, nothing else. Stateless, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quoravin::models::decimal {

// One optional "+", then one or more ASCII digits (leading zeros allowed), at most `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max = UINT64_MAX);

// One optional "+" or "-", then one or more ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_signed(std::string_view text);

}  // namespace quoravin::models::decimal
