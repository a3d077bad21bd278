// Display width of text in terminal columns and UTF-8 decoding. glibc's wcwidth under a
// thread-local C.UTF-8 locale (the process locale is never changed); safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace quoravin::tui::term {

// The code point starting at `offset`, and advances `offset` past it. Malformed bytes give
// U+FFFD and advance by one byte.
char32_t next_code_point(std::string_view text, std::size_t& offset);

// Columns of one character: 2 for East Asian wide, 0 for combining and zero-width characters and
// for control characters (below U+0020 and U+007F..U+009F), otherwise 1.
unsigned char_width(char32_t ch);

// Sum of char_width over the text's characters.
std::size_t display_width(std::string_view text);

}  // namespace quoravin::tui::term
