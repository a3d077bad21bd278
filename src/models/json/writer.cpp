#include "models/json/writer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "models/hex.hpp"

namespace quoravin::models::json {

namespace {

constexpr std::uint64_t ones = 0x0101010101010101ull;
constexpr std::uint64_t highs = 0x8080808080808080ull;

// Whether some byte of `word` is a control character, a quote or a backslash.
inline bool escapes_some(std::uint64_t word) {
    const std::uint64_t quote = word ^ (ones * '"');
    const std::uint64_t backslash = word ^ (ones * '\\');
    return ((((word - ones * 0x20) & ~word) | ((quote - ones) & ~quote) |
             ((backslash - ones) & ~backslash)) &
            highs) != 0;
}

// The bytes beyond the byte itself that append_string writes for each byte.
struct EscapeTable {
    unsigned char extra[256] = {};
    constexpr EscapeTable() {
        for (int c = 0; c < 0x20; ++c) extra[c] = 5;
        for (const char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) {
            extra[static_cast<unsigned char>(c)] = 1;
        }
    }
};
constexpr EscapeTable escapes;

// The length of the well-formed UTF-8 sequence led by text[k] (a byte from 0x80), or 0.
std::size_t sequence_length(std::string_view text, std::size_t k) {
    const auto c = static_cast<unsigned char>(text[k]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - k < length) return 0;
    const auto second = static_cast<unsigned char>(text[k + 1]);
    if (second < low || second > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if ((static_cast<unsigned char>(text[k + i]) & 0xC0) != 0x80) return 0;
    }
    return length;
}

// The text as a JSON string, in one pass written in place: a word that needs no escape is copied
// whole, any other word byte by byte; the room grows as escapes need it. With `validate`, text
// that is not UTF-8 leaves `out` as it was and answers false; without, other bytes are copied.
template <bool validate>
bool append_escaped(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    const std::size_t n = text.size();
    out.resize(start + n + n / 4 + 16);
    char* to = out.data() + start;
    char* end = out.data() + out.size();
    *to++ = '"';
    for (std::size_t k = 0; k < n;) {
        if (end - to < 49) {
            // Room for a word's worst, eight escapes of six bytes, and the closing quote.
            const auto at = static_cast<std::size_t>(to - out.data());
            out.resize(out.size() + (n - k) / 2 + 48);
            to = out.data() + at;
            end = out.data() + out.size();
        }
        if (n - k >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + k, 8);
            if ((!validate || (word & highs) == 0) && !escapes_some(word)) {
                std::memcpy(to, &word, 8);
                to += 8;
                k += 8;
                continue;
            }
        }
        for (const std::size_t stop = std::min(n, k + 8); k < stop;) {
            const auto c = static_cast<unsigned char>(text[k]);
            if (validate && c >= 0x80) {
                const auto length = sequence_length(text, k);
                if (length == 0) {
                    out.resize(start);
                    return false;
                }
                std::memcpy(to, text.data() + k, length);
                to += length;
                k += length;
                continue;
            }
            ++k;
            if (escapes.extra[c] == 0) {
                *to++ = static_cast<char>(c);
                continue;
            }
            *to++ = '\\';
            switch (c) {
                case '"':
                case '\\':
                    *to++ = static_cast<char>(c);
                    break;
                case '\b':
                    *to++ = 'b';
                    break;
                case '\f':
                    *to++ = 'f';
                    break;
                case '\n':
                    *to++ = 'n';
                    break;
                case '\r':
                    *to++ = 'r';
                    break;
                case '\t':
                    *to++ = 't';
                    break;
                default:
                    *to++ = 'u';
                    *to++ = '0';
                    *to++ = '0';
                    *to++ = models::hex::digit(c >> 4);
                    *to++ = models::hex::digit(c);
            }
        }
    }
    *to++ = '"';
    out.resize(static_cast<std::size_t>(to - out.data()));
    return true;
}

}  // namespace

bool is_utf8(std::string_view text) {
    std::size_t k = 0;
    const std::size_t n = text.size();
    while (k < n) {
        // Plain ASCII eight bytes at a time.
        if (n - k >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + k, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                k += 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(text[k]);
        if (c < 0x80) {
            ++k;
            continue;
        }
        const std::size_t length = sequence_length(text, k);
        if (length == 0) return false;
        k += length;
    }
    return true;
}

void append_string(std::string& out, std::string_view text) { append_escaped<false>(out, text); }

bool append_utf8_string(std::string& out, std::string_view text) {
    return append_escaped<true>(out, text);
}

std::size_t string_length(std::string_view text) {
    std::size_t length = 2 + text.size();
    const std::size_t n = text.size();
    for (std::size_t k = 0; k < n;) {
        // A word with nothing to escape adds nothing beyond its bytes.
        if (n - k >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + k, 8);
            if (!escapes_some(word)) {
                k += 8;
                continue;
            }
        }
        length += escapes.extra[static_cast<unsigned char>(text[k])];
        ++k;
    }
    return length;
}

}  // namespace quoravin::models::json
