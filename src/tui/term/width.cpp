/*
 * Turns UTF-8 bytes into code points and code points into terminal columns. display_width walks a
 * text by letting next_code_point move the offset and adding what char_width gives for each
 * result. No state is shared between threads, since each one keeps its own locale object.
 */
#include "tui/term/width.hpp"

#include <locale.h>

#include <clocale>
#include <cwchar>

namespace quoravin::tui::term {

namespace {

// The C.UTF-8 character classes, made once per thread and switched in only around wcwidth.
locale_t utf8_locale() {
    thread_local locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

// `offset` must be below text.size(), as the lead byte is read unchecked. Each path moves it
// forward, which is what ends the callers' loops.
char32_t next_code_point(std::string_view text, std::size_t& offset) {
    const auto lead = static_cast<unsigned char>(text[offset]);
    std::size_t length = 0;
    char32_t point = 0;
    if (lead < 0x80) {
        ++offset;
        return lead;
    }
    if ((lead & 0xe0) == 0xc0) {
        length = 2;
        point = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        point = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        point = lead & 0x07;
    } else {
        ++offset;
        return U'\uFFFD';
    }
    if (offset + length > text.size()) {
        ++offset;
        return U'\uFFFD';
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[offset + i]);
        if ((next & 0xc0) != 0x80) {
            ++offset;
            return U'\uFFFD';
        }
        point = (point << 6) | (next & 0x3f);
    }
    // Indexed by sequence length. C0 80 decodes to 0, below the 0x80 a two-byte form must reach,
    // so it gives U+FFFD.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < smallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) {
        ++offset;
        return U'\uFFFD';
    }
    offset += length;
    return point;
}

unsigned char_width(char32_t ch) {
    if (ch < 0x20 || (ch >= 0x7f && ch <= 0x9f)) {
        return 0;
    }
    if (ch < 0x7f) {
        return 1;
    }
    const locale_t locale = utf8_locale();
    if (locale == static_cast<locale_t>(0)) {
        return 1;
    }
    // uselocale switches the calling thread only; the old locale goes back at once so other code
    // keeps its own.
    const locale_t previous = uselocale(locale);
    const int width = wcwidth(static_cast<wchar_t>(ch));
    uselocale(previous);
    // Unassigned and non-printing characters (wcwidth -1) take one column, as terminals draw them.
    return width < 0 ? 1U : static_cast<unsigned>(width);
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        width += char_width(next_code_point(text, offset));
    }
    return width;
}

}  // namespace quoravin::tui::term
