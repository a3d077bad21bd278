// The metric read operations: GetMetricStatistics, GetMetricData and ListMetrics over the
// metric store.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/cloudwatch/input.hpp"
#include "services/cloudwatch/metrics/store.hpp"
#include "services/cloudwatch/paging.hpp"

namespace quoravin::services::cloudwatch {

namespace {

using metrics::Aggregate;
using nlohmann::json;

constexpr std::int64_t kMaxStatisticPoints = 1440;
constexpr std::size_t kMaxQueries = 500;
constexpr std::int64_t kMaxPoints = 100800;
constexpr std::size_t kMaxMetricsPage = 500;
constexpr std::int64_t kRecentWindow = 10800;

bool standard_statistic(std::string_view name) {
    return name == "SampleCount" || name == "Sum" || name == "Minimum" || name == "Maximum" ||
           name == "Average";
}

// A statistic as a JSON number; a merged sum that overflowed is null.
json statistic_value(const Aggregate& aggregate, std::string_view name) {
    const double value = aggregate.statistic(name);
    if (!std::isfinite(value)) return nullptr;
    return value;
}

std::int64_t point_count(const Range& window) {
    return (window.end - window.start + window.period - 1) / window.period;
}

// The window of one query: the request's StartTime and EndTime with the query's Period.
Range query_range(const json& input, const json& metric_stat) {
    json window = json::object();
    for (const char* name : {"StartTime", "EndTime"}) {
        if (const json* value = member(input, name)) window[name] = *value;
    }
    const json* period = member(metric_stat, "Period");
    window["Period"] = period == nullptr ? json(nullptr) : *period;
    return CloudWatch::range(window);
}

bool query_id(std::string_view id) {
    if (id.empty() || id.front() < 'a' || id.front() > 'z') return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// One query's kept result: its points as (time, value), in the reply's order.
struct QueryResult {
    std::string id;
    json label;
    std::vector<std::pair<std::int64_t, json>> points;
};

}  // namespace

json CloudWatch::get_metric_statistics(std::string_view region, const json& input) {
    reject(input, {"ExtendedStatistics"});
    const auto namespace_ = text(input, "Namespace");
    const metrics::Sample identity = metrics::identity(region, namespace_, input);
    const Range window = range(input);
    if (point_count(window) > kMaxStatisticPoints) {
        throw invalid_value("GetMetricStatistics supports at most 1440 points");
    }
    const json& statistics = array(input, "Statistics");
    std::vector<std::string_view> names;
    for (const json& statistic : statistics) {
        if (!statistic.is_string() || !standard_statistic(statistic.get_ref<const std::string&>())) {
            throw invalid_value("Unsupported statistic");
        }
        names.push_back(statistic.get_ref<const std::string&>());
    }
    if (names.empty()) throw invalid_value("Unsupported statistic");
    std::optional<std::string> unit;
    if (member(input, "Unit") != nullptr) unit = identity.unit;
    const auto rows =
        store_->query(identity, window.start, window.end, window.period, unit, now());
    json datapoints = json::array();
    for (const auto& row : rows) {
        json point = {{"Timestamp", row.start}, {"Unit", row.unit}};
        for (const auto name : names) point[std::string(name)] = statistic_value(row.aggregate, name);
        datapoints.push_back(std::move(point));
    }
    return {{"Label", identity.name}, {"Datapoints", std::move(datapoints)}};
}

json CloudWatch::get_metric_data(std::string_view region, const json& input) {
    reject(input, {"IncludeLinkedAccounts", "LabelOptions"});
    const json& queries = array(input, "MetricDataQueries");
    if (queries.empty() || queries.size() > kMaxQueries) {
        throw invalid_value("MetricDataQueries requires 1..500");
    }
    bool descending = true;
    if (member(input, "ScanBy") != nullptr) {
        const auto order = text(input, "ScanBy");
        if (order != "TimestampDescending" && order != "TimestampAscending") {
            throw invalid_value("ScanBy");
        }
        descending = order == "TimestampDescending";
    }
    const std::int64_t most = integer(input, "MaxDatapoints", kMaxPoints);
    if (most < 1 || most > kMaxPoints) throw invalid_value("MaxDatapoints");

    const std::int64_t current = now();
    std::set<std::string> ids;
    std::vector<QueryResult> results;
    for (const json& query : queries) {
        reject(query, {"Expression", "AccountId"});
        auto id = string(query, "Id", 255);
        if (!query_id(id) || !ids.insert(id).second) {
            throw invalid_value("Invalid/duplicate query Id");
        }
        static const json absent;
        const json* stat_member = member(query, "MetricStat");
        const json& metric_stat = stat_member == nullptr ? absent : *stat_member;
        const json* metric_member = member(metric_stat, "Metric");
        const json& metric = metric_member == nullptr ? absent : *metric_member;
        const auto stat = text(metric_stat, "Stat");
        if (!standard_statistic(stat)) throw invalid_value("Unsupported statistic");
        const metrics::Sample identity =
            metrics::identity(region, text(metric, "Namespace"), metric);
        const Range window = query_range(input, metric_stat);
        if (point_count(window) > kMaxPoints) throw invalid_value("Too many requested points");
        std::optional<std::string> unit;
        if (member(metric_stat, "Unit") != nullptr) unit = metrics::unit(metric_stat);
        const auto rows =
            store_->query(identity, window.start, window.end, window.period, unit, current);
        // One point per period, across units.
        std::map<std::int64_t, Aggregate> merged;
        for (const auto& row : rows) {
            auto [entry, fresh] = merged.try_emplace(row.start, row.aggregate);
            if (!fresh) entry->second = entry->second.merged(row.aggregate);
        }
        const json* keep = member(query, "ReturnData");
        if (keep != nullptr && keep->is_boolean() && !keep->get<bool>()) continue;
        QueryResult result;
        result.id = std::move(id);
        const json* label = member(query, "Label");
        result.label = label == nullptr ? json(identity.name) : *label;
        result.points.reserve(merged.size());
        for (const auto& [start, aggregate] : merged) {
            result.points.emplace_back(start, statistic_value(aggregate, stat));
        }
        if (descending) std::reverse(result.points.begin(), result.points.end());
        results.push_back(std::move(result));
    }

    // The page is cut from the points of all results in order, without building the others.
    std::size_t total = 0;
    for (const auto& result : results) total += result.points.size();
    json bound = input;
    bound["MaxRecords"] = most;
    const auto window = page_window(bound, total, "Points", static_cast<std::size_t>(kMaxPoints));
    const std::size_t first = window.offset;
    const std::size_t last = window.end(total);
    json out_results = json::array();
    std::size_t before = 0;
    for (auto& result : results) {
        json timestamps = json::array();
        json values = json::array();
        const std::size_t from = std::clamp(first, before, before + result.points.size());
        const std::size_t to = std::clamp(last, before, before + result.points.size());
        for (std::size_t i = from; i < to; ++i) {
            auto& [time, value] = result.points[i - before];
            timestamps.push_back(time);
            values.push_back(std::move(value));
        }
        before += result.points.size();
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

json CloudWatch::list_metrics(std::string_view region, const json& input) {
    reject(input, {"IncludeLinkedAccounts", "OwningAccount"});
    const json* recent = member(input, "RecentlyActive");
    if (recent != nullptr && *recent != "PT3H") throw invalid_value("RecentlyActive");
    const json* namespace_filter = member(input, "Namespace");
    const json* name_filter = member(input, "MetricName");
    const json* dimension_filter = member(input, "Dimensions");
    const std::int64_t current = now();
    json entries = json::array();
    for (const auto& row : store_->list(region)) {
        if (row.updated < current - store_->retention()) continue;
        if (namespace_filter != nullptr && *namespace_filter != row.namespace_) continue;
        if (name_filter != nullptr && *name_filter != row.name) continue;
        if (recent != nullptr && row.updated < current - kRecentWindow) continue;
        json stored;
        try {
            stored = models::json::parse(row.dimensions);
        } catch (const std::exception&) {
            throw AwsError::internal("Monitoring database operation failed");
        }
        json dimensions = json::array();
        for (const json& pair : stored) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
                !pair[1].is_string()) {
                throw AwsError::internal("Monitoring database operation failed");
            }
            dimensions.push_back({{"Name", pair[0]}, {"Value", pair[1]}});
        }
        if (dimension_filter != nullptr) {
            if (!dimension_filter->is_array()) throw invalid_value("Dimensions");
            const bool matches =
                std::all_of(dimension_filter->begin(), dimension_filter->end(), [&](const json& want) {
                    const json* name = member(want, "Name");
                    if (name == nullptr) return false;
                    const json* value = member(want, "Value");
                    return std::any_of(dimensions.begin(), dimensions.end(), [&](const json& have) {
                        return have.at("Name") == *name &&
                               (value == nullptr || have.at("Value") == *value);
                    });
                });
            if (!matches) continue;
        }
        entries.push_back({{"Namespace", row.namespace_},
                           {"MetricName", row.name},
                           {"Dimensions", std::move(dimensions)}});
    }
    return page(input, std::move(entries), "Metrics", kMaxMetricsPage);
}

}  // namespace quoravin::services::cloudwatch
