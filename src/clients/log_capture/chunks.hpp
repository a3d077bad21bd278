// Cutting captured output into log events: pieces of at most max_piece bytes that end on UTF-8
// character boundaries. Pure functions; the pieces are views into the caller's text.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace quoravin::clients::log_capture {

// The largest log event a capture sends (240 KiB).
inline constexpr std::size_t max_piece = 245'760;

// The text as consecutive pieces covering it in order; none for an empty text. A cut that would
// split a multi-byte character moves back to the character's first byte.
std::vector<std::string_view> chunks(std::string_view text);

}  // namespace quoravin::clients::log_capture
