#include "models/unicode_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <limits>

namespace quoravin::models {

std::string lower_case(std::string_view text) {
    std::string result;
    // ICU counts in 32 bits; no text the system reads comes near that.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        text = text.substr(0, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()));
    }
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(result);
    return result;
}

}  // namespace quoravin::models
