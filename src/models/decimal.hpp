// Strict decimal integers as AWS parameters, list numbers, paging offsets and path indexes
// write them: an optional sign, ASCII digits, nothing else. Stateless, safe from any thread.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace quoravin::models::decimal {

// One optional "+", then one or more ASCII digits (leading zeros allowed), at most `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max = UINT64_MAX);

// One optional "+" or "-", then one or more ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_signed(std::string_view text);

// The length of `value` written in decimal: its digits, after a "-" when it is negative.
template <std::integral Number>
constexpr std::size_t written_length(Number value) {
    using Magnitude = std::make_unsigned_t<Number>;
    std::size_t length = 1;
    auto magnitude = static_cast<Magnitude>(value);
    if constexpr (std::is_signed_v<Number>) {
        if (value < 0) {
            magnitude = static_cast<Magnitude>(0 - magnitude);
            ++length;
        }
    }
    while (magnitude >= 10) {
        magnitude /= 10;
        ++length;
    }
    return length;
}

}  // namespace quoravin::models::decimal
