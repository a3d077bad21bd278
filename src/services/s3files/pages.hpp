// One page of an S3 Files listing: the caller hands over its complete, ordered list; `page` cuts
// the page out, checks "maxResults" and "nextToken", and issues the token of the next page. A
// token is an offset bound to the region, the operation and the request's other parameters; it
// carries no signature and no expiry. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::services::s3files {

// What a token says: where it was issued, for which listing, and where the next page starts.
struct PageToken {
    std::string scope;        // the region of the issuing request
    std::string operation;    // "ListFileSystems", …
    std::string fingerprint;  // the issuing request's input without "nextToken" and "maxResults"
    std::uint64_t offset = 0;
    bool operator==(const PageToken&) const = default;
};

// The token's text: base64url without padding of the compact JSON array of the four fields.
std::string encode_token(const PageToken& token);
// The fields of a token text; none for anything `encode_token` could not have written (another
// alphabet, padding, JSON that is not the four-element array, trailing bytes).
std::optional<PageToken> decode_token(std::string_view text);

// The input's listing fingerprint: its compact JSON text, "nextToken" and "maxResults" removed.
std::string listing_fingerprint(const nlohmann::json& input);

// The reply object of one page of `items` under `member`, with "nextToken" unless it is the
// last. Throws AwsError "ValidationException" (400): "maxResults must be 1..100", "Invalid
// token", "Token scope mismatch" or "Invalid token offset".
nlohmann::json page(const nlohmann::json& input, std::string_view member,
                    std::vector<nlohmann::json> items, std::string_view scope,
                    std::string_view operation);

}  // namespace quoravin::services::s3files
