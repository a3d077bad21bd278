// Writing JSON strings as the compact dump writes them: the two-character escapes for quote,
// backslash and \b \f \n \r \t, \u00xx in lower-case hex for other control characters, every
// other byte ("/" and non-ASCII included) as it is. The text is not checked to be UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quoravin::models::json {

// Appends `text` between quotation marks, escaped.
void append_string(std::string& out, std::string_view text);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF): what the compact dump writes without refusing it.
bool is_utf8(std::string_view text);

// append_string for a `text` that is_utf8 accepts, checked and written in one pass, eight bytes
// at a time where it can: false, and `out` unchanged, for any other text.
bool append_utf8_string(std::string& out, std::string_view text);

// The number of bytes append_string adds for `text`.
std::size_t string_length(std::string_view text);

}  // namespace quoravin::models::json
