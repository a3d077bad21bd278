// The paging of CloudWatch Logs lists: pages cut by "limit" and "nextToken", with tokens bound
// to the listing that issued them (its scope) and valid for 24 hours. A token is the shared
// paging token (models/aws/paging.hpp) of a position object: {"offset": n} for lists, an event
// cursor and direction for events. Stateless functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "services/logs/requests.hpp"

namespace quoravin::services::logs {

inline constexpr std::int64_t token_lifetime_ms = 86'400'000;

// The scope of a listing: [region, operation, the members that select it], as compact JSON with
// object members ordered by name.
std::string scope(std::string_view region, std::string_view operation, nlohmann::json selecting);
// The members that select each paged listing: its input's members as the wire spells them, but
// "nextToken", "limit" and "startFromHead" (and "maxResults"), each only when given; a group
// named by its identifier appears as "logGroupName". Read after the handler has checked them.
nlohmann::json selecting(const DescribeLogGroups& input);
nlohmann::json selecting(const DescribeLogStreams& input);
nlohmann::json selecting(const DescribeResourcePolicies& input);
nlohmann::json selecting(const DescribeQueries& input);
nlohmann::json selecting(const DescribeMetricFilters& input);
nlohmann::json selecting(const GetLogEvents& input);
nlohmann::json selecting(const FilterLogEvents& input);

// The token of `position` (an object) under `scope`, expiring 24 hours after `now`.
std::string make_token(std::string_view scope, nlohmann::json position, std::int64_t now);

// The token's position object once it decodes, belongs to `scope` and has not expired. Throws
// "InvalidParameterException": "Invalid pagination token", "Pagination token expired or belongs
// to another query".
nlohmann::json decode_token(std::string_view token, std::string_view scope, std::int64_t now);

// An event cursor [timestamp, ingestion time, order]. Throws "InvalidParameterException"
// "Invalid pagination cursor".
std::tuple<std::int64_t, std::int64_t, std::uint64_t> decode_key(const nlohmann::json& cursor);

// The page of a listing of `count` items that `page` asks for, under `member`, with a
// "nextToken" of `listing` (its scope) when items remain; `item(i)` renders the i-th item, only
// for those on the page. Throws the members' refusals and "InvalidParameterException".
nlohmann::json list_page(std::size_t count, const std::function<nlohmann::json(std::size_t)>& item,
                         const PageRequest& page, std::string_view listing, std::string_view member,
                         std::uint64_t maximum, std::int64_t now);

}  // namespace quoravin::services::logs
