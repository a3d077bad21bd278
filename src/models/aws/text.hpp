// The small text primitives every service uses on names, headers and ARNs: trimming, ASCII
// lower-casing and splitting at a separator. They work on bytes: only the ASCII characters named
// are touched, so UTF-8 text passes through unchanged. Stateless functions, safe from any thread;
// results that are views point into the argument.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quoravin::models::aws {

// Space, tab, LF, VT, FF and CR.
inline constexpr std::string_view ascii_blanks = " \t\n\v\f\r";

// `text` without leading and trailing characters of `blanks`.
std::string_view trim(std::string_view text, std::string_view blanks = ascii_blanks);

// `text` with 'A' to 'Z' lower-cased and every other byte kept.
std::string lower(std::string_view text);

// Whether split keeps the empty fields between adjacent separators and at the ends.
enum class Empty { keep, omit };

// The fields of `text` between occurrences of `separator`. With Empty::keep there is always one
// more field than separators (an empty text is one empty field); with Empty::omit empty fields
// are dropped (an empty text gives none).
std::vector<std::string_view> split(std::string_view text, char separator,
                                    Empty empty = Empty::keep);

}  // namespace quoravin::models::aws
