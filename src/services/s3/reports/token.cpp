#include "services/s3/reports/token.hpp"

#include "models/aws/paging.hpp"
#include "services/s3/reports/configuration_errors.hpp"

namespace quoravin::services::s3::reports {

std::string encode_token(std::string_view listing_digest, std::string_view last) {
    return models::aws::paging::issue({std::string(listing_digest)}, std::string(last));
}

std::string decode_token(const std::optional<std::string>& token, std::string_view listing_digest) {
    if (!token) return {};
    const auto invalid = invalid_configuration();
    const auto last = models::aws::paging::read(*token, {std::string(listing_digest)},
                                                {invalid, invalid, invalid, invalid});
    if (!last.is_string()) throw invalid;
    return last.get<std::string>();
}

}  // namespace quoravin::services::s3::reports
