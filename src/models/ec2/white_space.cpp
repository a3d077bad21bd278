#include "models/ec2/white_space.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

#include "models/utf8.hpp"

namespace quoravin::models::ec2::white_space {

namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// The well-formed character at `at` (no overlong forms, surrogates or values past U+10FFFF), or
// nothing.
std::optional<Decoded> decode(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return Decoded{lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - at < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    return Decoded{value, length};
}

}  // namespace

std::size_t starting_at(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    const auto decoded = decode(text, at);
    return decoded && utf8::white_space(decoded->code_point) ? decoded->length : 0;
}

std::size_t ending_at(std::string_view text, std::size_t end) {
    // Every white space character is at most three bytes long. A lead byte is never a
    // continuation byte, so a whole character found ending here is the one a decoder reads.
    for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
        const auto decoded = decode(text.substr(0, end), end - length);
        if (decoded && decoded->length == length) {
            return utf8::white_space(decoded->code_point) ? length : 0;
        }
    }
    return 0;
}

std::string_view trim(std::string_view text) {
    std::size_t first = 0;
    while (const std::size_t length = starting_at(text, first)) first += length;
    std::size_t last = text.size();
    while (last > first) {
        const std::size_t length = ending_at(text, last);
        if (length == 0) break;
        last -= length;
    }
    return text.substr(first, last - first);
}

}  // namespace quoravin::models::ec2::white_space
