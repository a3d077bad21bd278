/*
 * Parses a configured base URL and tests its parts, and trims trailing slashes from one.
 */
#include "services/s3/public_url.hpp"

#include <boost/url/parse.hpp>

#include <cctype>

namespace quoravin::services::s3 {

bool usable_public_url(std::string_view text) {
    const auto url = boost::urls::parse_absolute_uri(text);
    if (!url) return false;
    // Schemes compare without case, as the URL standard's parser lowers them.
    std::string scheme(url->scheme());
    // std::tolower is undefined for negative values, hence the unsigned char.
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https") return false;
    if (!url->has_authority() || url->encoded_host().empty()) return false;
    return !url->has_userinfo();
}

std::string without_trailing_slashes(std::string url) {
    while (url.ends_with('/')) url.pop_back();
    return url;
}

}  // namespace quoravin::services::s3
