/*
 * Builds alarm history items, reads their time back and keeps the stored history bounded. Pruning
 * judges age with the same reader that takes apart the Timestamp the builder writes, so both sides
 * of that format must change together.
 */
#include "services/cloudwatch/alarms/history.hpp"

#include <cmath>

#include "services/cloudwatch/alarms/records.hpp"

namespace quoravin::services::cloudwatch::alarms {

using nlohmann::json;

namespace {

// The last second of the year 9999: beyond it no Timestamp is a time, and milliseconds stay far
// inside 64 bits.
constexpr std::int64_t kLatestSecond = 253402300799;

}  // namespace

json history_item(json alarm_name, std::string_view type, std::string_view summary,
                  std::string data, std::string_view region, std::int64_t millis) {
    // As the JSON protocol sends time: seconds, with the milliseconds as the shortest fraction.
    const json stamp =
        millis % 1000 == 0 ? json(millis / 1000) : json(static_cast<double>(millis) / 1000.0);
    return {{"AlarmName", std::move(alarm_name)},
            {"AlarmType", "MetricAlarm"},
            {"Timestamp", stamp},
            {"HistoryItemType", type},
            {"HistorySummary", summary},
            {"HistoryData", std::move(data)},
            {"_region", region}};
}

std::optional<std::int64_t> history_millis(const json& item) {
    const auto found = item.find("Timestamp");
    if (found == item.end()) return std::nullopt;
    if (const auto seconds = integer_of(*found)) {
        // Checked before the multiplication, so the product stays within 64 bits: at most
        // 253402300799000.
        if (*seconds > kLatestSecond || *seconds < -kLatestSecond) return std::nullopt;
        return *seconds * 1000;
    }
    if (!found->is_number_float()) return std::nullopt;
    const double seconds = found->get<double>();
    if (!std::isfinite(seconds) || std::fabs(seconds) > static_cast<double>(kLatestSecond)) {
        return std::nullopt;
    }
    // Rounds because most millisecond fractions have no exact double, and truncating could lose
    // one; 1714557600.75 gives 1714557600750.
    return std::llround(seconds * 1000.0);
}

void append_history(CatalogBook::Change& change, json item, std::int64_t now) {
    change.put(Shelf::history, std::to_string(change.state().next_history()),
               std::make_shared<const json>(std::move(item)));
    // The loop relies on this reference showing each removal at once, so the front is a new item
    // on every pass.
    const auto& history = change.state().history;
    while (!history.empty()) {
        const auto& [sequence, oldest] = *history.begin();
        // The bound is exclusive: with `now` at 2592100 the limit is 100000 ms, and an item of
        // exactly that time stays.
        const bool aged = history_millis(*oldest).value_or(0) < (now - kHistoryAge) * 1000;
        if (!aged && history.size() <= kHistoryItems) break;
        change.put(Shelf::history, std::to_string(sequence), nullptr);
    }
}

}  // namespace quoravin::services::cloudwatch::alarms
