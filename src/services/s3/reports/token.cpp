#include "services/s3/reports/token.hpp"

#include "models/base64.hpp"
#include "models/utf8.hpp"
#include "services/s3/reports/configuration_errors.hpp"

namespace quoravin::services::s3::reports {

std::string encode_token(std::string_view listing_digest, std::string_view last) {
    std::string text(listing_digest);
    text += '\n';
    text += last;
    return models::base64::encode_url(text);
}

std::string decode_token(const std::optional<std::string>& token, std::string_view listing_digest) {
    if (!token) return {};
    const auto bytes = models::base64::decode_url(*token);
    if (!bytes || bytes->empty() || !models::utf8::valid(*bytes)) throw invalid_configuration();
    const auto line = bytes->find('\n');
    if (line == std::string::npos || std::string_view(*bytes).substr(0, line) != listing_digest) {
        throw invalid_configuration();
    }
    return bytes->substr(line + 1);
}

}  // namespace quoravin::services::s3::reports
