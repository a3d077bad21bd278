// Page tokens of report listings: base64 (URL-safe alphabet, no padding) of a listing digest, a
// line feed and the last identifier returned, so that a token works only for the listing that
// issued it. Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quoravin::services::s3::reports {

std::string encode_token(std::string_view listing_digest, std::string_view last);

// The last identifier the token carries; the empty text without a token. Throws
// "InvalidArgument" "Invalid reporting configuration" (400) for a token that is not canonical
// URL-safe base64 of UTF-8 text, has no line feed, or was issued for another listing digest.
std::string decode_token(const std::optional<std::string>& token, std::string_view listing_digest);

}  // namespace quoravin::services::s3::reports
