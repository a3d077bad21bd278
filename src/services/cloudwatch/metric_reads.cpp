// The metric read operations: GetMetricStatistics, GetMetricData and ListMetrics over the
// metric store.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/cloudwatch/metrics/store.hpp"
#include "services/cloudwatch/paging.hpp"

namespace quoravin::services::cloudwatch {

namespace {

using metrics::Aggregate;
using nlohmann::json;

// Three hours in seconds, the age limit that list_metrics applies when only recently active
// metrics are asked for.
constexpr std::int64_t kRecentWindow = 10800;

// A statistic as a JSON number; a merged sum that overflowed is null.
json statistic_value(const Aggregate& aggregate, std::string_view name) {
    const double value = aggregate.statistic(name);
    // JSON has no infinity or NaN, so such a value is made null explicitly.
    if (!std::isfinite(value)) return nullptr;
    return value;
}

// One query's kept result: its points as (time, value), in the reply's order.
struct QueryResult {
    std::string id;
    json label;
    std::vector<std::pair<std::int64_t, json>> points;
};

}  // namespace

json CloudWatch::get_metric_statistics(std::string_view region, const GetMetricStatistics& query) {
    *query.unsupported;
    // The request is const and carries no region, so the region is set on a copy.
    metrics::Sample identity = *query.identity;
    identity.region = std::string(region);
    const Range window = *query.window;
    const auto& names = *query.statistics;
    const auto rows =
        store_->query(identity, window.start, window.end, window.period, query.unit, now());
    json datapoints = json::array();
    // Rows are separate per period and unit, so a period with samples in both Count and Seconds
    // gives two datapoints with the same Timestamp.
    for (const auto& row : rows) {
        json point = {{"Timestamp", row.start}, {"Unit", row.unit}};
        for (const auto& name : names) point[name] = statistic_value(row.aggregate, name);
        datapoints.push_back(std::move(point));
    }
    return {{"Label", identity.name}, {"Datapoints", std::move(datapoints)}};
}

json CloudWatch::get_metric_data(std::string_view region, const GetMetricData& query) {
    *query.unsupported;
    const auto& asked = *query.queries;
    // Read once so that all queries in the request are answered for the same moment.
    const std::int64_t current = now();
    std::vector<QueryResult> results;
    for (const auto& one : asked.queries) {
        metrics::Sample identity = one.identity;
        identity.region = std::string(region);
        const Range& window = one.window;
        const auto rows =
            store_->query(identity, window.start, window.end, window.period, one.unit, current);
        // One point per period, across units.
        std::map<std::int64_t, Aggregate> merged;
        for (const auto& row : rows) {
            // try_emplace leaves an existing entry alone, so the first row of a period is copied
            // and later ones are combined with it. Sums of 3 in Count and 4 in Seconds at one
            // start become 7.
            auto [entry, fresh] = merged.try_emplace(row.start, row.aggregate);
            if (!fresh) entry->second = entry->second.merged(row.aggregate);
        }
        // Queries that return no data are dropped before the points are counted, so they take no
        // room on a page.
        if (!one.return_data) continue;
        QueryResult result;
        result.id = one.id;
        result.label = one.label ? *one.label : json(identity.name);
        result.points.reserve(merged.size());
        for (const auto& [start, aggregate] : merged) {
            result.points.emplace_back(start, statistic_value(aggregate, one.stat));
        }
        // The map yields its points oldest first, so only the descending order needs a reversal.
        if (asked.descending) std::reverse(result.points.begin(), result.points.end());
        results.push_back(std::move(result));
    }

    // The page is cut from the points of all results in order, without building the others.
    std::size_t total = 0;
    for (const auto& result : results) total += result.points.size();
    const auto window = page_window(query.page, total);
    const std::size_t first = window.offset;
    const std::size_t last = window.end(total);
    json out_results = json::array();
    // Index of the current result's first point in the sequence of all results laid end to end.
    std::size_t before = 0;
    for (auto& result : results) {
        json timestamps = json::array();
        json values = json::array();
        // Clamping cuts the page down to this result's share. With two results of two points and a
        // page of 0 to 3, the first gives 0 to 2 and the second, starting at 2, gives 2 to 3. On
        // the next page, 3 to 4, the first clamps to 2 and 2, which is empty.
        const std::size_t from = std::clamp(first, before, before + result.points.size());
        const std::size_t to = std::clamp(last, before, before + result.points.size());
        for (std::size_t i = from; i < to; ++i) {
            auto& [time, value] = result.points[i - before];
            timestamps.push_back(time);
            // Moving is possible because each point is visited at most once; the vector keeps its
            // size, which the next line needs.
            values.push_back(std::move(value));
        }
        before += result.points.size();
        // Results with no points on this page are still listed, with empty lists, so each page
        // shows the same Ids.
        out_results.push_back({{"Id", std::move(result.id)},
                               {"Label", std::move(result.label)},
                               {"Timestamps", std::move(timestamps)},
                               {"Values", std::move(values)},
                               {"StatusCode", "Complete"}});
    }
    json out = {{"MetricDataResults", std::move(out_results)}, {"Messages", json::array()}};
    if (window.next) out["NextToken"] = *window.next;
    return out;
}

json CloudWatch::list_metrics(std::string_view region, const ListMetrics& filters) {
    *filters.unsupported;
    const std::int64_t current = now();
    json entries = json::array();
    for (const auto& row : store_->list(region)) {
        // The comparison is strict, so a metric updated exactly one retention period ago is still
        // listed.
        if (row.updated < current - store_->retention()) continue;
        if (!filters.namespace_.passes(row.namespace_)) continue;
        if (!filters.metric_name.passes(row.name)) continue;
        if (filters.recently_active && row.updated < current - kRecentWindow) continue;
        json stored;
        try {
            // Dimensions are stored as JSON text holding pairs: [["Host","a"]] becomes one object
            // with Name Host and Value a. The cheaper filters run first, so skipped rows are not
            // parsed.
            stored = models::json::parse(row.dimensions);
        } catch (const std::exception&) {
            throw AwsError::internal("Monitoring database operation failed");
        }
        json dimensions = json::array();
        for (const json& pair : stored) {
            // The dimension filter below reads Value as a string reference, which relies on this
            // check.
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
                !pair[1].is_string()) {
                throw AwsError::internal("Monitoring database operation failed");
            }
            dimensions.push_back({{"Name", pair[0]}, {"Value", pair[1]}});
        }
        if (const auto& wanted = *filters.dimensions) {
            const bool matches =
                std::all_of(wanted->begin(), wanted->end(), [&](const DimensionFilter& want) {
                    if (!want.name) return false;
                    return std::any_of(dimensions.begin(), dimensions.end(), [&](const json& have) {
                        return have.at("Name") == *want.name &&
                               want.value.passes(have.at("Value").get_ref<const std::string&>());
                    });
                });
            if (!matches) continue;
        }
        entries.push_back({{"Namespace", row.namespace_},
                           {"MetricName", row.name},
                           {"Dimensions", std::move(dimensions)}});
    }
    // Paging comes after filtering, so skipped metrics do not use up places on a page.
    return page(filters.page, std::move(entries), "Metrics");
}

}  // namespace quoravin::services::cloudwatch
