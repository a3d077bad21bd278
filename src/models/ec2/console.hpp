// The terminal size of an instance console and its refusals. A TerminalSize only ever holds
// columns and rows between 1 and 1000; it is a plain value, safe to copy and share.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "models/error.hpp"

namespace quoravin::models::ec2::console {

// The size limits a console accepts in each direction.
inline constexpr std::uint16_t min_extent = 1;
inline constexpr std::uint16_t max_extent = 1000;

// "InvalidParameterValue" (400) "Terminal size ({text}) is invalid; cols and rows must be
// between 1 and 1000."
AwsError invalid(std::string_view text);

// Made only by `parse` and `make`; `cols` is the width in character cells, `rows` the height.
class TerminalSize {
  public:
    // Reads "cols", then "rows": each present (else "MissingParameter") and a decimal number of
    // at most 65535 with an optional single leading "+" (else `invalid` of the text as
    // received); then `make`.
    static TerminalSize parse(const std::map<std::string, std::string>& query);
    // Both within 1 to 1000, else `invalid` of "{cols}x{rows}".
    static TerminalSize make(std::uint16_t cols, std::uint16_t rows);

    std::uint16_t cols;
    std::uint16_t rows;

    bool operator==(const TerminalSize&) const = default;

  private:
    TerminalSize(std::uint16_t c, std::uint16_t r) : cols(c), rows(r) {}
};

}  // namespace quoravin::models::ec2::console
