#include "models/ec2/text.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace quoravin::models::ec2::text {

namespace {

constexpr std::string_view marker = "\xE2\x80\xA6 (truncated)";
static_assert(marker.size() == 15);

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

CappedText::CappedText(std::string_view text, std::size_t cap) {
    if (text.size() <= cap) {
        text_ = text;
        return;
    }
    std::size_t cut = cap > marker.size() ? cap - marker.size() : 0;
    // A continuation byte never starts a character, so the cut backs off to the lead byte.
    while (cut > 0 && continuation(text[cut])) --cut;
    text_.reserve(cut + marker.size());
    text_.append(text.substr(0, cut));
    text_.append(marker);
}

}  // namespace quoravin::models::ec2::text
