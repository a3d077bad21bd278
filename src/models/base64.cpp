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
    const std::size_t whole = bytes.size() / 3;
    const std::size_t left = bytes.size() - whole * 3;
    const std::size_t tail = left == 0 ? 0 : (pad ? 4 : left + 1);
    std::string out(whole * 4 + tail, '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const char* symbols = alphabet.data();
    char* o = out.data();
    for (std::size_t g = 0; g < whole; ++g, in += 3, o += 4) {
        const std::uint32_t group = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
        o[0] = symbols[group >> 18];
        o[1] = symbols[(group >> 12) & 0x3F];
        o[2] = symbols[(group >> 6) & 0x3F];
        o[3] = symbols[group & 0x3F];
    }
    if (left == 0) return out;
    std::uint32_t group = std::uint32_t{in[0]} << 16;
    if (left == 2) group |= std::uint32_t{in[1]} << 8;
    o[0] = symbols[group >> 18];
    o[1] = symbols[(group >> 12) & 0x3F];
    if (left == 2) o[2] = symbols[(group >> 6) & 0x3F];
    if (pad) {
        o[2] = left == 2 ? o[2] : '=';
        o[3] = '=';
    }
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
    const std::size_t whole = text.size() / 4;
    const std::size_t left = text.size() - whole * 4;
    if (left == 1) return std::nullopt;
    std::string out(whole * 3 + (left == 0 ? 0 : left - 1), '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // A foreign character has a negative value; OR-ing the values of a group keeps the sign bit.
    for (std::size_t g = 0; g < whole; ++g, in += 4, o += 3) {
        const std::int32_t a = values[in[0]], b = values[in[1]], c = values[in[2]],
                           d = values[in[3]];
        if ((a | b | c | d) < 0) return std::nullopt;
        const auto group = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
        o[0] = static_cast<unsigned char>(group >> 16);
        o[1] = static_cast<unsigned char>(group >> 8);
        o[2] = static_cast<unsigned char>(group);
    }
    if (left == 0) return out;
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < left; ++i) {
        const std::int8_t value = values[in[i]];
        if (value < 0) return std::nullopt;
        group = group << 6 | static_cast<std::uint32_t>(value);
    }
    // Two symbols carry one byte and four spare bits, three carry two bytes and two spare bits;
    // the spare bits must be zero.
    const int spare = left == 2 ? 4 : 2;
    if ((group & ((1u << spare) - 1)) != 0) return std::nullopt;
    group >>= spare;
    if (left == 3) {
        o[0] = static_cast<unsigned char>(group >> 8);
        o[1] = static_cast<unsigned char>(group);
    } else {
        o[0] = static_cast<unsigned char>(group);
    }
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
