/*
 * Maps a v2 method and path to the operation it names. segments strips the prefix, splits the rest
 * and decodes each piece; route then compares the pieces with the rule table and collects the
 * parameters. Both cut their text with split, so paths and patterns line up piece by piece.
 */
#include "routes/ses/paths.hpp"

#include "models/error.hpp"
#include "models/query.hpp"
#include "models/utf8.hpp"

namespace quoravin::routes::ses::paths {
namespace {

// Empty pieces are kept: "identities/" gives "identities" and "", so it matches the pattern for
// one identity, not the list. The views point into the caller's text.
std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        auto end = text.find('/', start);
        out.push_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

}  // namespace

std::vector<std::string> segments(std::string_view path) {
    if (!path.starts_with(prefix)) {
        throw AwsError("InvalidAction", "The action path is not supported by ses", 400);
    }
    std::vector<std::string> out;
    for (auto segment : split(path.substr(prefix.size()))) {
        auto decoded = models::query::percent_decode(segment, false);
        if (!models::utf8::valid(decoded)) {
            throw AwsError("BadRequestException", "Invalid path encoding", 400);
        }
        out.push_back(std::move(decoded));
    }
    return out;
}

// Rules are tried in table order and the first full match wins; literal pieces must match exactly,
// case included.
std::optional<Route> route(std::string_view method, const std::vector<std::string>& segments) {
    for (const auto& rule : rules) {
        if (rule.method != method) continue;
        auto pattern = split(rule.pattern);
        if (pattern.size() != segments.size()) continue;
        // Built anew for each rule, so parameters of a rule that fails halfway are dropped.
        Route found{rule.operation, {}};
        bool matched = true;
        for (std::size_t i = 0; i < pattern.size() && matched; ++i) {
            if (pattern[i].starts_with('{')) {
                // Cuts the braces: "{PolicyName}" gives "PolicyName".
                found.parameters.emplace_back(pattern[i].substr(1, pattern[i].size() - 2),
                                              segments[i]);
            } else {
                matched = pattern[i] == segments[i];
            }
        }
        if (matched) return found;
    }
    return std::nullopt;
}

}  // namespace quoravin::routes::ses::paths
