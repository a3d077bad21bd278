// UTF-8 decoding that never fails: ill-formed byte sequences become U+FFFD, one per maximal
// subpart (the WHATWG and Unicode replacement practice), so equal bytes always decode alike.
// Stateless functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::utf8 {

inline constexpr char32_t replacement = 0xFFFD;

// The code points of `bytes`, ill-formed sequences replaced.
std::u32string decode_lossy(std::string_view bytes);

// `bytes` as well-formed UTF-8: unchanged when already valid, else with replacements.
std::string make_valid(std::string_view bytes);

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid(std::string_view text);

// The number of Unicode scalar values in `bytes`, each ill-formed sequence counting as one
// replacement (as decode_lossy would give them).
std::size_t length(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value.
void append(std::string& out, char32_t code_point);

}  // namespace quoravin::models::utf8
