/*
 * Escapes and unescapes bytes of URL parts. percent_encode asks in_set about each byte and writes
 * those in the set as "%XX"; percent_decode undoes such escapes in one pass and needs no set.
 */
#include "models/url/url_text.hpp"

#include "models/hex.hpp"
#include "models/hex_digit.hpp"

namespace quoravin::models::url::text {

bool in_set(unsigned char byte, EncodeSet set) {
    if (byte <= 0x1F || byte >= 0x7F) return true;
    if (set == EncodeSet::C0Control) return false;
    const char c = static_cast<char>(byte);
    if (set == EncodeSet::Fragment) {
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    }
    // From here the sets grow by early return: SpecialQuery is Query plus "'", Path is Query plus
    // five characters, and Userinfo is Path plus the last list. A character moved up therefore
    // joins more sets.
    if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
    if (set == EncodeSet::Query) return false;
    if (set == EncodeSet::SpecialQuery) return c == '\'';
    if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
    if (set == EncodeSet::Path) return false;
    return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
           c == ']' || c == '|';
}

void percent_encode(std::string& out, std::string_view bytes, EncodeSet set) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (in_set(byte, set)) {
            out += '%';
            models::hex::append_byte(out, byte, models::hex::Case::upper);
        } else {
            out += c;
        }
    }
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+' && plus_is_space) {
            // A "%" too near the end fails the bound and is copied: in "a%4", 1 + 2 is not below
            // 3.
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
                   hex_digit_value(text[i + 2]) >= 0) {
            out +=
                static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            // Skips both digits, so decoded output is not decoded again: "%2541" gives "%41".
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace quoravin::models::url::text
