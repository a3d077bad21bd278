#include "services/observability/registry/path_rules.hpp"

namespace quoravin::services::observability::registry::paths {

Segments split(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    Segments out;
    if (path.empty()) return out;
    std::size_t start = 0;
    while (true) {
        auto slash = path.find('/', start);
        out.push_back(path.substr(start, slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

bool matches(const Segments& segments, std::string_view pattern) {
    auto parts = split(pattern);
    if (parts.size() != segments.size()) return false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] != "{x}" && parts[i] != segments[i]) return false;
    }
    return true;
}

std::optional<std::string_view> find(std::span<const Rule> rules, std::string_view method,
                                     const Segments& segments) {
    for (const auto& rule : rules) {
        if (rule.method == method && matches(segments, rule.pattern)) return rule.name;
    }
    return std::nullopt;
}

std::optional<Segments> below(const Segments& segments, std::string_view version) {
    if (segments.empty() || segments.front() != version) return std::nullopt;
    return Segments(segments.begin() + 1, segments.end());
}

std::optional<std::string> after(const Segments& segments,
                                 std::initializer_list<std::string_view> prefix) {
    if (segments.size() <= prefix.size()) return std::nullopt;
    std::size_t i = 0;
    for (auto part : prefix) {
        if (segments[i++] != part) return std::nullopt;
    }
    return std::string(segments[prefix.size()]);
}

}  // namespace quoravin::services::observability::registry::paths
