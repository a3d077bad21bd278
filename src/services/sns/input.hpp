// The input rules every SNS operation shares: refusals, required texts of the JSON documents it
// reads, booleans, the tags' limits and the fixed pages of the listings with their scoped tokens.
// Pure functions; safe from any thread. All errors are "InvalidParameter" (400).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/aws/tags.hpp"
#include "models/error.hpp"
#include "services/sns/records.hpp"
#include "services/sns/requests.hpp"

namespace quoravin::services::sns {

// "InvalidParameter" (400) with the message as given.
AwsError invalid(std::string message);

// One complete JSON value read with the system's reader and its nesting bound; otherwise
// "<name> must be valid JSON".
nlohmann::json parse(std::string_view text, std::string_view name);
// The member's text of a JSON object; otherwise "<name> is required and must be a string".
std::string required(const nlohmann::json& document, std::string_view name);
// Exactly "true" or "false".
bool boolean(std::string_view text);
// A topic's tags: the shared limits (at most 50, keys of 1 to 128 bytes, values of at most 256).
inline constexpr models::aws::tags::Limits tag_limits{};

// One page of 100 `items` under `member_name` from `next_token`, with "NextToken" when more
// follow; the token (the shared paging token of models/aws/paging.hpp) is bound to
// "<region>:<operation>:<extra>" and is refused by any other listing.
nlohmann::json page(const OptionalText& next_token, std::string_view region,
                    std::string_view operation, std::string_view extra,
                    std::string_view member_name, std::vector<nlohmann::json> items);

inline constexpr std::size_t page_size = 100;

// The NextToken of `position` (an offset) in the listing of "<region>:<operation>:<extra>".
std::string page_token(std::string_view scope, const nlohmann::json& position);

}  // namespace quoravin::services::sns
