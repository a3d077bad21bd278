/*
 * Checks the text of an endpoint URL and hands it on unchanged in an EndpointUrl, or throws
 * std::invalid_argument with the text in the message. The scheme is matched first, then the
 * authority, the last character and white space. UTF-8 is decoded by hand so that spaces beyond
 * ASCII are found too.
 */
#include <stdexcept>

#include "models/config/config.hpp"

namespace quoravin::models::config {

namespace {

// White space as Unicode defines it (the ASCII blanks and the Unicode spaces and separators).
bool has_white_space(std::string_view text) {
    for (std::size_t k = 0; k < text.size();) {
        auto c = static_cast<unsigned char>(text[k]);
        std::uint32_t code = c;
        std::size_t length = 1;
        if (c >= 0xF0) {
            length = 4;
            code = c & 0x07;
        } else if (c >= 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xC0) {
            length = 2;
            code = c & 0x1F;
        }
        // Each further byte adds six bits: E3 80 80 starts as 3, becomes 0xC0 and then 0x3000. The
        // second bound keeps a sequence cut short from being read past the end of the text.
        for (std::size_t m = 1; m < length && k + m < text.size(); ++m) {
            code = (code << 6) | (static_cast<unsigned char>(text[k + m]) & 0x3F);
        }
        k += length;
        if ((code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 ||
            code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 ||
            code == 0x2029 || code == 0x202F || code == 0x205F || code == 0x3000) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string_view to_string(IamEnforcement mode) { return enum_word(enforcement_names, mode); }

EndpointUrl EndpointUrl::from(std::string text) {
    std::string_view rest;
    if (text.starts_with("http://")) {
        rest = std::string_view(text).substr(7);
    } else if (text.starts_with("https://")) {
        rest = std::string_view(text).substr(8);
    } else {
        throw std::invalid_argument("endpoint_url must be an absolute http(s) URL: " + text);
    }
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || text.back() == '/' || has_white_space(text)) {
        throw std::invalid_argument(
            "endpoint_url must be an absolute http(s) URL without a trailing slash: " + text);
    }
    // rest and authority are views into text, so the move comes after their last use.
    return EndpointUrl(std::move(text));
}

}  // namespace quoravin::models::config
