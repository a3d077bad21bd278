// The listings of S3 Access Grants (instances, locations, grants) and the paging they share with
// ListCallerAccessGrants: a page of at most "MaxResults" items (1 to 1000, default 1000) and a
// continuation token bound to the listing and its filters. Pure functions over a snapshot of the
// state; safe from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "services/s3control/forward.hpp"
#include "services/s3control/requests.hpp"

namespace quoravin::services::s3control::grants {

// The largest page.
inline constexpr std::int64_t max_page = 1000;

// The token that continues the listing `context` (its paging scope) at `offset`.
std::string continuation_token(std::string_view context, std::size_t offset);
// The offset that "NextToken" `token` names for the listing `context`: 0 without a token; a
// token of the earlier form, the URL-safe base64 of the JSON {"context", "offset"}, still read.
// "InvalidRequest" (400): "Invalid continuation token" (not base64, not JSON, an offset that is not
// a non-negative integer), "Continuation token does not match filters or identity" (issued for
// another listing or altered).
std::size_t token_offset(const std::optional<std::string>& token, std::string_view context);

// Whether `grant` passes the filters of the grant listings.
bool grant_passes(const nlohmann::json& grant, const GrantFilters& filters);

// The answer {member: the page of `items`, "NextToken" when more follow} for the page's
// "MaxResults" and "NextToken". "InvalidRequest" (400) "MaxResults must be between 1 and 1000",
// token_offset's refusals and "Continuation token is stale" (an offset past the items).
nlohmann::json page(const GrantsPage& asked, std::vector<nlohmann::json> items,
                    std::string_view member, std::string_view context);

// ListAccessGrantsInstances, ListAccessGrantsLocations and ListAccessGrants in `region`.
nlohmann::json list_instances(const ControlComponents& control,
                              const ListAccessGrantsInstances& input, const std::string& region);
nlohmann::json list_locations(const ControlComponents& control,
                              const ListAccessGrantsLocations& input, const std::string& region);
nlohmann::json list_grants(const ControlComponents& control, const ListAccessGrants& input,
                           const std::string& region);

}  // namespace quoravin::services::s3control::grants
