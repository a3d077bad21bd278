/*
 * Decodes the whole text first, then escapes or re-encodes one character at a time, so the cut
 * never splits a UTF-8 sequence.
 */
#include "models/console_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "models/utf8.hpp"

namespace quoravin::models::console_text {
namespace {

bool shown_escaped(char32_t c) {
    // C0 controls, DEL with C1, then bidirectional embeddings, overrides and isolates; newline and
    // tab are escaped too.
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

constexpr std::size_t shown_characters = 8192;

}  // namespace

std::string safe(std::string_view text) {
    auto characters = utf8::decode_lossy(text);
    std::string out;
    out.reserve(text.size());
    std::size_t shown = std::min(characters.size(), shown_characters);
    for (std::size_t i = 0; i < shown; ++i) {
        char32_t c = characters[i];
        if (shown_escaped(c))
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else
            utf8::append(out, c);
    }
    if (characters.size() > shown_characters) out += "\u2026 [truncated]";
    return out;
}

}  // namespace quoravin::models::console_text
