// One page of an S3 Files listing: the caller hands over its complete, ordered list; `page` cuts
// the page out, checks "maxResults" and "nextToken", and issues the token of the next page. A
// token is the shared paging token (models/aws/paging.hpp) of an offset, bound to the region,
// the operation and the request's other members; it carries no expiry. Pure functions; safe
// from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::services::s3files {

// The token that resumes at `offset` the listing `input` asks of `operation` in `region`
// ("nextToken" and "maxResults" are no part of what it is bound to).
std::string page_token(const nlohmann::json& input, std::uint64_t offset, std::string_view region,
                       std::string_view operation);

// The reply object of one page of `items` under `member`, with "nextToken" unless it is the
// last. Throws AwsError "ValidationException" (400): "maxResults must be 1..100", "Invalid
// token", "Token scope mismatch" or "Invalid token offset".
nlohmann::json page(const nlohmann::json& input, std::string_view member,
                    std::vector<nlohmann::json> items, std::string_view region,
                    std::string_view operation);

}  // namespace quoravin::services::s3files
