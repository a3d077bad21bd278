// Hexadecimal text of bytes and numbers, in lower or upper case: the one writer of hexadecimal
// digits that digests, escapes, percent-encodings, identifiers and file names share (reading a
// digit is models/hex_digit.hpp's). Pure functions, header-only so that the programs apart from
// the server (the function runtime, the credential helper) and a signal handler can use them;
// safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quoravin::models::hex {

enum class Case { lower, upper };

// The digit of the low four bits of `value`.
constexpr char digit(unsigned value, Case letters = Case::lower) {
    value &= 0x0f;
    if (value < 10) return static_cast<char>('0' + value);
    return static_cast<char>((letters == Case::lower ? 'a' : 'A') + (value - 10));
}

// Appends the two digits of `byte`, the high four bits first.
inline void append_byte(std::string& out, unsigned char byte, Case letters = Case::lower) {
    out.push_back(digit(byte >> 4, letters));
    out.push_back(digit(byte, letters));
}

// Two digits per byte of `bytes`, in order, with `separator` between two bytes when it is not
// the null character (an SSH fingerprint's ':').
inline std::string encode(std::span<const unsigned char> bytes, Case letters = Case::lower,
                          char separator = '\0') {
    std::string out;
    out.reserve(bytes.size() * (separator == '\0' ? 2 : 3));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (separator != '\0' && i > 0) out.push_back(separator);
        append_byte(out, bytes[i], letters);
    }
    return out;
}

inline std::string encode(std::string_view bytes, Case letters = Case::lower,
                          char separator = '\0') {
    return encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                  letters, separator);
}

// `value` in exactly `width` digits, most significant first, zeros in front (and the high digits
// past `width` dropped); with `width` 0, in as few digits as it takes ("0" for zero).
inline std::string number(std::uint64_t value, std::size_t width = 0, Case letters = Case::lower) {
    if (width == 0) {
        width = 1;
        for (std::uint64_t rest = value >> 4; rest != 0; rest >>= 4) ++width;
    }
    std::string out(width, '0');
    for (std::size_t i = width; i > 0 && value != 0; --i, value >>= 4)
        out[i - 1] = digit(static_cast<unsigned>(value & 0x0f), letters);
    return out;
}

}  // namespace quoravin::models::hex
