#include "models/base64.hpp"

#include <array>
#include <cstdint>

namespace quoravin::models::base64 {
namespace {

constexpr std::string_view standard_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode_with(std::string_view bytes, std::string_view alphabet, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16 |
                                    static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                                    static_cast<std::uint8_t>(bytes[i + 2]);
        out.push_back(alphabet[group >> 18]);
        out.push_back(alphabet[(group >> 12) & 0x3F]);
        out.push_back(alphabet[(group >> 6) & 0x3F]);
        out.push_back(alphabet[group & 0x3F]);
    }
    const std::size_t left = bytes.size() - i;
    if (left == 0) return out;
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (left == 2) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out.push_back(alphabet[group >> 18]);
    out.push_back(alphabet[(group >> 12) & 0x3F]);
    if (left == 2) out.push_back(alphabet[(group >> 6) & 0x3F]);
    if (pad) out.append(left == 1 ? "==" : "=");
    return out;
}

// Decodes unpadded symbols of one alphabet; nothing on a foreign character, an impossible
// length or set unused bits.
constexpr std::array<std::int8_t, 256> symbol_values(std::string_view alphabet) {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        values[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return values;
}

constexpr auto standard_values = symbol_values(standard_alphabet);
constexpr auto url_values = symbol_values(url_alphabet);

std::optional<std::string> decode_symbols(std::string_view text,
                                          const std::array<std::int8_t, 256>& values) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t group = 0;
    int bits = 0;
    for (char c : text) {
        const std::int8_t value = values[static_cast<std::uint8_t>(c)];
        if (value < 0) return std::nullopt;
        group = group << 6 | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((group >> bits) & 0xFF));
            group &= (1u << bits) - 1;
        }
    }
    if (group != 0) return std::nullopt;  // the unused low bits of the last symbol
    return out;
}

}  // namespace

std::string encode(std::string_view bytes) { return encode_with(bytes, standard_alphabet, true); }

std::optional<std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    return decode_symbols(text.substr(0, text.size() - padding), standard_values);
}

std::string encode_url(std::string_view bytes) { return encode_with(bytes, url_alphabet, false); }

std::optional<std::string> decode_url(std::string_view text) {
    return decode_symbols(text, url_values);
}

}  // namespace quoravin::models::base64
