/*
 * Trims the slashes at both ends, then cuts the rest at each slash and decodes one piece at a
 * time.
 */
#include "routes/apigateway/segments.hpp"

#include "models/query.hpp"
#include "models/utf8.hpp"

namespace quoravin::routes::apigateway {

std::optional<std::vector<std::string>> segments(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    std::vector<std::string> out;
    while (true) {
        const auto slash = path.find('/');
        // Decoding comes after the cut, so "a%2Fb" stays one segment with the text "a/b".
        auto decoded = models::query::percent_decode(path.substr(0, slash), false);
        if (!models::utf8::valid(decoded)) return std::nullopt;
        out.push_back(std::move(decoded));
        if (slash == std::string_view::npos) return out;
        path.remove_prefix(slash + 1);
    }
}

}  // namespace quoravin::routes::apigateway
