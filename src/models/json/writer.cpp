#include "models/json/writer.hpp"

#include <cstdint>
#include <cstring>

namespace quoravin::models::json {

void append_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;  // start of the run not yet copied
    for (std::size_t k = 0; k < text.size(); ++k) {
        auto c = static_cast<unsigned char>(text[k]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(plain, k - plain));
        plain = k + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
    }
    out.append(text.substr(plain));
    out += '"';
}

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
            return false;
        }
        if (n - k < length) return false;
        const auto second = static_cast<unsigned char>(text[k + 1]);
        if (second < low || second > high) return false;
        for (std::size_t i = 2; i < length; ++i) {
            if ((static_cast<unsigned char>(text[k + i]) & 0xC0) != 0x80) return false;
        }
        k += length;
    }
    return true;
}

std::size_t string_length(std::string_view text) {
    std::size_t length = 2 + text.size();
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' ||
            c == '\t') {
            length += 1;
        } else if (c < 0x20) {
            length += 5;
        }
    }
    return length;
}

}  // namespace quoravin::models::json
