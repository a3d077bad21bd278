/*
 * Splits request paths into decoded segments and matches them against the operation table. The
 * text form of the lookup splits first and then uses the segment form, so both give the same
 * answer.
 */
#include "routes/route53/paths.hpp"

#include "models/url/url_text.hpp"
#include "models/utf8.hpp"

namespace quoravin::routes::route53::paths {

std::vector<std::string> segments(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    std::vector<std::string> out;
    for (;;) {
        const auto slash = path.find('/');
        // Decoding comes after the split, so an encoded slash stays inside its segment: "a%2Fb/c"
        // gives "a/b" and "c".
        out.push_back(
            models::utf8::make_valid(models::url::text::percent_decode(path.substr(0, slash))));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

std::optional<std::string_view> operation(std::string_view method,
                                          const std::vector<std::string>& segments) {
    namespace registry = services::observability::registry::paths;
    if (segments.empty() || segments.front() != version) return std::nullopt;
    // The rules start below the version, so the first segment is dropped once it has been checked.
    const registry::Segments rest(segments.begin() + 1, segments.end());
    return registry::find(rules, method, rest);
}

std::optional<std::string_view> operation(std::string_view method, std::string_view path) {
    return operation(method, segments(path));
}

bool health_path(const std::vector<std::string>& segments) {
    const auto n = segments.size();
    // The version in the first segment is not looked at here; callers check it themselves.
    if (n < 2) return false;
    const auto& kind = segments[1];
    return kind == "healthcheck" || kind == "healthcheckcount" ||
           (n == 4 && kind == "tags" && segments[2] == "healthcheck");
}

}  // namespace quoravin::routes::route53::paths
