/*
 * Turns decimal text into 64-bit integers. Both parsers strip at most one sign and pass the rest,
 * with the largest magnitude allowed, to one digit loop, which refuses a second sign, a space or
 * an empty rest.
 */
#include "models/decimal.hpp"

namespace quoravin::models::decimal {
namespace {

// The magnitude of a run of digits, or nothing past `max` or on any non-digit.
std::optional<std::uint64_t> magnitude(std::string_view digits, std::uint64_t max) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the step, not after: with `max` 255 and value 25, digit 5 passes (250 / 10
        // = 25) and digit 6 is refused (249 / 10 = 24).
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return magnitude(text, max);
}

std::optional<std::int64_t> parse_signed(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    constexpr std::uint64_t largest = INT64_MAX;
    // INT64_MIN's magnitude is one more than INT64_MAX.
    const auto value = magnitude(text, negative ? largest + 1 : largest);
    if (!value) return std::nullopt;
    if (negative) return static_cast<std::int64_t>(0 - *value);  // wraps to INT64_MIN exactly
    return static_cast<std::int64_t>(*value);
}

}  // namespace quoravin::models::decimal
