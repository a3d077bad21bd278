// The query protocol's parameters turned into the JSON input that every CloudWatch operation
// reads: names split into paths ("member" dropped), values typed by the member they land in, and
// placed into one object tree. Stateless functions, safe from any thread; each refusal is an
// AwsError "InvalidParameterValue" (400).
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/request.hpp"

namespace quoravin::routes::cloudwatch::wire {

// A list index is 1 to this.
inline constexpr std::size_t kMaxListIndex = 100800;
// The list slots (padding included) that one request may create in all.
inline constexpr std::size_t kMaxListSlots = 1048576;

// The segments a path may have: every operation's deepest name
// ("MetricDataQueries.member.1.MetricStat.Metric.Dimensions.member.1.Name") has 7, and the input
// tree, which replies and walks over it recurse into, nests no deeper.
inline constexpr std::size_t kMaxQueryDepth = 16;

// The path of a parameter name: split at every ".", every "member" segment removed. Refuses
// "Query nesting limit exceeded" past kMaxQueryDepth segments.
std::vector<std::string> query_path(std::string_view name);

// The value of a parameter at `path` as the service reads it: a number, an integer, a boolean or
// the text itself, by the member it lands in; a non-finite number becomes null.
nlohmann::json typed(const std::vector<std::string>& path, std::string_view text);

// Places `value` at `path` below `tree`, counting the list slots it creates in `slots`. Refuses
// "Query list index" (an index outside 1..100800, or past the request's slot budget), "Query
// shape conflict" (a node used both as list and object, or below a value) and "Duplicate Query
// parameter" (a path given a value twice).
void insert(nlohmann::json& tree, const std::vector<std::string>& path, nlohmann::json value,
            std::size_t& slots);

// The operation ("Action", the first one) and input of the parameters in order. Refuses as
// `insert`, and "MissingParameter" without "Action".
std::pair<std::string, nlohmann::json> read_query(const models::request::Pairs& parameters);

}  // namespace quoravin::routes::cloudwatch::wire
