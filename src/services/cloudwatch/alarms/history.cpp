#include "services/cloudwatch/alarms/history.hpp"

#include "services/cloudwatch/alarms/records.hpp"

namespace quoravin::services::cloudwatch::alarms {

using nlohmann::json;

json history_item(json alarm_name, std::string_view type, std::string_view summary,
                  std::string data, std::string_view region, std::int64_t now) {
    return {{"AlarmName", std::move(alarm_name)},
            {"AlarmType", "MetricAlarm"},
            {"Timestamp", now},
            {"HistoryItemType", type},
            {"HistorySummary", summary},
            {"HistoryData", std::move(data)},
            {"_region", region}};
}

void append_history(CatalogBook::Change& change, json item, std::int64_t now) {
    change.put(Shelf::history, std::to_string(change.state().next_history()),
               std::make_shared<const json>(std::move(item)));
    const auto& history = change.state().history;
    while (!history.empty()) {
        const auto& [sequence, oldest] = *history.begin();
        const auto found = oldest->find("Timestamp");
        const auto stamp = found == oldest->end() ? std::nullopt : integer_of(*found);
        const bool aged = stamp.value_or(0) < now - kHistoryAge;
        if (!aged && history.size() <= kHistoryItems) break;
        change.put(Shelf::history, std::to_string(sequence), nullptr);
    }
}

}  // namespace quoravin::services::cloudwatch::alarms
