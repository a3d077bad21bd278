// Page tokens of report listings: the shared paging token (models/aws/paging.hpp) of the last
// identifier returned, bound to the listing's digest, so that a token works only for the listing
// that issued it. Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quoravin::services::s3::reports {

std::string encode_token(std::string_view listing_digest, std::string_view last);

// The last identifier the token carries; the empty text without a token. Throws
// "InvalidArgument" "Invalid reporting configuration" (400) for a text that is not such a token
// of an identifier, or one issued for another listing digest.
std::string decode_token(const std::optional<std::string>& token, std::string_view listing_digest);

}  // namespace quoravin::services::s3::reports
