// The alarm history as the writers keep it: items appended under the next sequence of a change,
// then pruned by age (30 days) and count (the newest 10000). Stateless functions over a change
// of the monitoring catalog, run under its lock by the caller.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "services/cloudwatch/catalog.hpp"

namespace quoravin::services::cloudwatch::alarms {

inline constexpr std::int64_t kHistoryAge = 2592000;  // seconds
inline constexpr std::size_t kHistoryItems = 10000;

// {"AlarmName", "AlarmType": "MetricAlarm", "Timestamp", "HistoryItemType", "HistorySummary",
// "HistoryData", "_region"}: the shape of every history item. "Timestamp" is `millis` (Unix
// milliseconds) as Unix seconds with the milliseconds as a fraction, whole seconds as an
// integer.
nlohmann::json history_item(nlohmann::json alarm_name, std::string_view type,
                            std::string_view summary, std::string data, std::string_view region,
                            std::int64_t millis);

// The Unix milliseconds of an item's "Timestamp": an integer is whole seconds (as items were
// kept before milliseconds were), a number with a fraction seconds to the millisecond; nothing
// for any other value or an item without one.
std::optional<std::int64_t> history_millis(const nlohmann::json& item);

// Appends `item`, then prunes: items older than 30 days before `now` (Unix seconds; an item
// without a Timestamp counts as 0) leave from the oldest end, and beyond 10000 the oldest go.
// Items are appended in time order, so pruning stops at the first item young enough and costs
// what it removes.
void append_history(CatalogBook::Change& change, nlohmann::json item, std::int64_t now);

}  // namespace quoravin::services::cloudwatch::alarms
