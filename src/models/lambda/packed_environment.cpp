/*
 * Turns a list of variables into one base64 text and back, keeping their order. Reading is all or
 * nothing: one malformed entry refuses the whole text.
 */
#include "models/lambda/packed_environment.hpp"

#include "models/base64.hpp"

namespace quoravin::models::lambda::packed_environment {

std::string pack(const std::vector<std::pair<std::string, std::string>>& variables) {
    std::string entries;
    for (const auto& [name, value] : variables) {
        // The count form of append is needed for the NUL, since a "\0" literal would append
        // nothing.
        entries.append(name).append(1, '=').append(value).append(1, '\0');
    }
    return base64::encode(entries);
}

std::optional<std::vector<std::pair<std::string, std::string>>> unpack(std::string_view text) {
    const auto entries = base64::decode(text);
    if (!entries) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> variables;
    std::string_view rest = *entries;
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        if (end == std::string_view::npos) return std::nullopt;
        const auto entry = rest.substr(0, end);
        const auto equals = entry.find('=');
        // Only the first '=' separates, so "A=b=c" gives "A" and "b=c"; an empty value passes, an
        // empty name does not.
        if (equals == std::string_view::npos || equals == 0) return std::nullopt;
        variables.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
        rest.remove_prefix(end + 1);
    }
    return variables;
}

}  // namespace quoravin::models::lambda::packed_environment
