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

#include "services/s3files/requests.hpp"

namespace quoravin::services::s3files {

// The token that resumes at `offset` the listing `request` asks of `operation` in `region`
// (bound to its scope).
std::string page_token(const PageRequest& request, std::uint64_t offset, std::string_view region,
                       std::string_view operation);

// The reply object of one page of `items` under `member`, with "nextToken" unless it is the
// last; a size asked outside 1..100 is refused, none is 100. Throws AwsError "ValidationException"
// (400): "maxResults must be 1..100", "Invalid token", "Token scope mismatch" or "Invalid token
// offset".
nlohmann::json page(const PageRequest& request, std::string_view member,
                    std::vector<nlohmann::json> items, std::string_view region,
                    std::string_view operation);

}  // namespace quoravin::services::s3files
