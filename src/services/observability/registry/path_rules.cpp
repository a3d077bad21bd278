/*
 * Splits request paths into segments and compares them with slash-separated patterns, one segment
 * at a time. One shared walk does the matching; a caller either passes a list to collect
 * placeholder values or passes null for a plain yes or no. Tables are searched from the top, so an
 * earlier rule hides a later one that fits the same path. Segments are views, so the path's
 * storage must outlive them.
 */
#include "services/observability/registry/path_rules.hpp"

#include <stdexcept>

namespace quoravin::services::observability::registry::paths {

namespace {

// The name of a placeholder segment ("{Name}" or "{Name*}"), or nothing for a literal one.
std::optional<std::string_view> placeholder(std::string_view part) {
    // The size test also keeps front() and back() off an empty part, which a pattern with a
    // doubled slash would produce.
    if (part.size() < 2 || part.front() != '{' || part.back() != '}') return std::nullopt;
    return part.substr(1, part.size() - 2);
}

// Whether the segments fit the pattern; the placeholders' values go to `values` when given.
// Walks the pattern in place: tables are matched on every request.
bool fits(const Segments& segments, std::string_view pattern,
          std::vector<std::pair<std::string_view, std::string_view>>* values) {
    while (pattern.starts_with('/')) pattern.remove_prefix(1);
    while (pattern.ends_with('/')) pattern.remove_suffix(1);
    std::size_t i = 0;
    while (!pattern.empty()) {
        const auto slash = pattern.find('/');
        const auto part = pattern.substr(0, slash);
        pattern = slash == std::string_view::npos ? std::string_view() : pattern.substr(slash + 1);
        const auto name = placeholder(part);
        // A tail accepts whatever is left, even nothing: things/{Id}/deep/{more*} fits
        // things/t-1/deep with i at 3 of 3 segments. It must come before the bounds check, which
        // would refuse that path.
        if (name && name->ends_with('*') && pattern.empty()) return true;
        if (i >= segments.size()) return false;
        if (!name) {
            if (part != segments[i]) return false;
        } else if (values != nullptr) {
            values->emplace_back(*name, segments[i]);
        }
        ++i;
    }
    // The pattern is used up; segments left over mean the path is longer than the pattern.
    return i == segments.size();
}

}  // namespace

Segments split(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    Segments out;
    if (path.empty()) return out;
    std::size_t start = 0;
    while (true) {
        auto slash = path.find('/', start);
        // Inner empty segments are kept, so things//x gives three. For the last segment slash is
        // npos, and substr cuts the oversized length at the end of the path.
        out.push_back(path.substr(start, slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

bool matches(const Segments& segments, std::string_view pattern) {
    return fits(segments, pattern, nullptr);
}

std::optional<std::string_view> Match::value(std::string_view placeholder) const {
    for (const auto& [name, segment] : values) {
        if (name == placeholder) return segment;
    }
    return std::nullopt;
}

std::string_view Match::at(std::string_view placeholder) const {
    if (auto found = value(placeholder)) return *found;
    throw std::out_of_range("no path placeholder " + std::string(placeholder));
}

std::optional<Match> match(std::span<const Rule> rules, std::string_view method,
                           const Segments& segments) {
    for (const auto& rule : rules) {
        if (rule.method != method && rule.method != "*") continue;
        // Made afresh for each rule, because a pattern that fails halfway may already have added
        // values. The result points into the rule table, which must outlive it.
        Match found{&rule, {}};
        if (fits(segments, rule.pattern, &found.values)) return found;
    }
    return std::nullopt;
}

std::optional<std::string_view> find(std::span<const Rule> rules, std::string_view method,
                                     const Segments& segments) {
    for (const auto& rule : rules) {
        if ((rule.method == method || rule.method == "*") && matches(segments, rule.pattern)) {
            return rule.name;
        }
    }
    return std::nullopt;
}

std::optional<Segments> below(const Segments& segments, std::string_view version) {
    if (segments.empty() || segments.front() != version) return std::nullopt;
    // A path of the version alone gives an empty list, which differs from nothing.
    return Segments(segments.begin() + 1, segments.end());
}

std::optional<std::string> after(const Segments& segments,
                                 std::initializer_list<std::string_view> prefix) {
    // At least one segment must follow the prefix; more may. With a/b/c and the prefix a the
    // result is b.
    if (segments.size() <= prefix.size()) return std::nullopt;
    std::size_t i = 0;
    for (auto part : prefix) {
        if (segments[i++] != part) return std::nullopt;
    }
    return std::string(segments[prefix.size()]);
}

}  // namespace quoravin::services::observability::registry::paths
