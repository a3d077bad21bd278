// Version-4 UUIDs (RFC 9562) made from random bytes the caller draws, and the test of a text's
// UUID form: the one place that sets the version and variant bits and places the hyphens.
// Header-only, like models/hex.hpp, for the programs apart from the server; pure, safe from any
// thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "models/hex.hpp"
#include "models/hex_digit.hpp"

namespace quoravin::models::uuid {

// The 36-character form with hyphens (8-4-4-4-12 digits), or the 32 digits alone.
enum class Form { hyphenated, compact };

using Bytes = std::array<unsigned char, 16>;

// The version-4 UUID of the 16 bytes `random`: its version nibble set to 4 and its variant bits
// to RFC 9562's, written in `form` and `letters`.
inline std::string v4(Bytes random, Form form = Form::hyphenated,
                      hex::Case letters = hex::Case::lower) {
    random[6] = static_cast<unsigned char>((random[6] & 0x0f) | 0x40);
    random[8] = static_cast<unsigned char>((random[8] & 0x3f) | 0x80);
    std::string text;
    text.reserve(form == Form::hyphenated ? 36 : 32);
    for (std::size_t i = 0; i < random.size(); ++i) {
        if (form == Form::hyphenated && (i == 4 || i == 6 || i == 8 || i == 10))
            text.push_back('-');
        hex::append_byte(text, random[i], letters);
    }
    return text;
}

// Whether `text` is a UUID of any version in `form`, its digits of either case.
inline bool matches(std::string_view text, Form form) {
    if (text.size() != (form == Form::hyphenated ? 36u : 32u)) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = form == Form::hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
        if (hyphen ? text[i] != '-' : hex_digit_value(text[i]) < 0) return false;
    }
    return true;
}

}  // namespace quoravin::models::uuid
