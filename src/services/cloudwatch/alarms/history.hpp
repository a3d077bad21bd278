// The alarm history as the writers keep it: items appended under the next sequence of a change,
// then pruned by age (30 days) and count (the newest 10000). Stateless functions over a change
// of the monitoring catalog, run under its lock by the caller.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "services/cloudwatch/catalog.hpp"

namespace quoravin::services::cloudwatch::alarms {

inline constexpr std::int64_t kHistoryAge = 2592000;  // seconds
inline constexpr std::size_t kHistoryItems = 10000;

// {"AlarmName", "AlarmType": "MetricAlarm", "Timestamp": now, "HistoryItemType", "HistorySummary",
// "HistoryData", "_region"}: the shape of every history item.
nlohmann::json history_item(nlohmann::json alarm_name, std::string_view type,
                            std::string_view summary, std::string data, std::string_view region,
                            std::int64_t now);

// Appends `item`, then prunes: items older than 30 days (a Timestamp that is not an integer
// counts as 0) leave from the oldest end, and beyond 10000 the oldest go. Items are appended in
// time order, so pruning stops at the first item young enough and costs what it removes.
void append_history(CatalogBook::Change& change, nlohmann::json item, std::int64_t now);

}  // namespace quoravin::services::cloudwatch::alarms
