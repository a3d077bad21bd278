/*
 * Trims, lower-cases and splits byte strings without regard to locale. trim and split return
 * views, so the caller's text must outlive them, while lower returns its own copy.
 */
#include "models/aws/text.hpp"

namespace quoravin::models::aws {

std::string_view trim(std::string_view text, std::string_view blanks) {
    const auto first = text.find_first_not_of(blanks);
    // An empty or all-blank text ends here, so last is always found below.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::vector<std::string_view> split(std::string_view text, char separator, Empty empty) {
    std::vector<std::string_view> fields;
    while (true) {
        const auto at = text.find(separator);
        const auto field = text.substr(0, at);
        if (empty == Empty::keep || !field.empty()) fields.push_back(field);
        // Must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and loop
        // forever.
        if (at == std::string_view::npos) return fields;
        text.remove_prefix(at + 1);
    }
}

}  // namespace quoravin::models::aws
