/*
 * Turns the "cols" and "rows" texts of a query into a TerminalSize or throws an AwsError. Refusal
 * has two stages: text that is no number up to 65535 is quoted as received, while a number outside
 * 1 to 1000 is reported later by make as the pair.
 */
#include "models/ec2/console.hpp"

#include <fmt/format.h>

#include <optional>

namespace quoravin::models::ec2::console {
namespace {

// An optional single "+", then one or more ASCII digits, at most 65535.
std::optional<std::uint16_t> extent(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked at each digit, so value never exceeds 65535 * 10 + 9 and cannot wrap, and the
        // narrowing cast below loses nothing.
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::uint16_t read_extent(const std::map<std::string, std::string>& query, const char* name) {
    auto found = query.find(name);
    if (found == query.end()) throw AwsError::missing_parameter(name);
    auto value = extent(found->second);
    if (!value) throw invalid(found->second);
    return *value;
}

}  // namespace

AwsError invalid(std::string_view text) {
    return AwsError(
        "InvalidParameterValue",
        fmt::format("Terminal size ({}) is invalid; cols and rows must be between 1 and 1000.",
                    text),
        400);
}

TerminalSize TerminalSize::parse(const std::map<std::string, std::string>& query) {
    // Two statements fix the order; as arguments of one call the reads could run in either order,
    // and a query with both wrong could report rows first.
    const std::uint16_t cols = read_extent(query, "cols");
    const std::uint16_t rows = read_extent(query, "rows");
    return make(cols, rows);
}

TerminalSize TerminalSize::make(std::uint16_t cols, std::uint16_t rows) {
    auto fits = [](std::uint16_t n) { return n >= min_extent && n <= max_extent; };
    if (!fits(cols) || !fits(rows)) throw invalid(fmt::format("{}x{}", cols, rows));
    return TerminalSize(cols, rows);
}

}  // namespace quoravin::models::ec2::console
