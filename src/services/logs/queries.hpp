// Logs Insights queries: the query language StartQuery runs ("fields", "filter", "sort", "limit"
// and "stats count()" stages between vertical bars) over a snapshot of the named groups, and the
// handlers of the stored queries and of GetLogGroupFields. A query is computed whole from the
// groups it was given, off the service's lock; only its record is committed. Parsed stages are
// values; everything here is safe from any thread on values it owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/logs/records.hpp"
#include "services/logs/dispatch.hpp"
#include "services/logs/requests.hpp"

namespace re2 {
class RE2;
}

namespace quoravin::services::logs {

// The largest rendered results a query may store.
inline constexpr std::size_t max_query_result_bytes = 8 << 20;

// The stages of a query string, split at the bars outside double quotes and /…/ (a backslash
// inside them escapes the next character and stays in the text), each trimmed of white space.
// Throws "MalformedQueryException" "Unterminated string or regular expression".
std::vector<std::string> query_stages(std::string_view query);

// Not empty, and only ASCII letters, digits, "@", "_" and ".".
bool valid_field(std::string_view name);

// The argument of a filter stage: `field like /regex/`, or `field OP json-value` with OP one of
// "==", "!=", ">=", "<=", "=", ">", "<".
class QueryFilter {
  public:
    // Throws "MalformedQueryException".
    static QueryFilter parse(std::string_view argument);
    bool matches(const nlohmann::json& row) const;

  private:
    std::string field_;
    std::shared_ptr<const re2::RE2> regex_;  // the pattern form; null for a comparison
    std::string operator_;
    nlohmann::json value_;
};

// StartQuery's members once checked, before any state is read.
struct QueryRequest {
    std::vector<std::string> groups;
    std::int64_t start = 0;  // milliseconds, both ends included
    std::int64_t end = 0;
    std::string query;
    std::uint64_t limit = 10'000;
};
// Throws "InvalidParameterException" and "UnsupportedOperationException" as the checks of
// StartQuery run, in their order.
QueryRequest read_query(const StartQuery& input);

// A group as a query scans it: its snapshot, and the time below which its retention has
// removed events (none: keeps all).
struct ScannedGroup {
    models::logs::GroupPtr group;
    std::int64_t cutoff = std::numeric_limits<std::int64_t>::min();
};

// What a query stores: its rendered rows and its statistics.
struct QueryOutcome {
    nlohmann::json results = nlohmann::json::array();
    nlohmann::json statistics;
    std::size_t result_bytes = 0;  // the compact JSON of `results`
};
// Runs the query over `groups` (one per name of the request, in its order). Throws
// "MalformedQueryException".
QueryOutcome run_query(const QueryRequest& request, const std::vector<ScannedGroup>& groups);

// The stored record of a finished query.
nlohmann::json query_record(const QueryRequest& request, std::string_view region,
                            std::int64_t created, QueryOutcome outcome);

}  // namespace quoravin::services::logs
