// MetricIndex: what the Logs book keeps of the metric filters beside the state, so that counting
// and delivery find it without a scan: the metric minutes by their minute and those that owe only
// their default value, the series each filter has counted, and each filter's parsed pattern. Part
// of one Book, kept in step with each refresh under the state lock; read under that lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>

namespace quoravin::services::logs {

namespace metric_filters {
class Pattern;
}

class MetricIndex {
  public:
    // The metric minutes by their minute (epoch seconds; 0 when not an integer), and those that
    // owe only their default value: no series yet, not queued, a default in their transformation.
    const std::set<std::pair<std::int64_t, std::string>>& minutes_by_time() const {
        return minutes_by_time_;
    }
    const std::set<std::pair<std::int64_t, std::string>>& closable_minutes() const {
        return closable_;
    }
    // The series keys a metric filter has counted, by its key.
    const std::set<std::string>* counted_series(const std::string& filter) const;
    // The parsed pattern of a metric filter's generation, kept until the filter changes.
    std::shared_ptr<const metric_filters::Pattern> pattern(const std::string& filter,
                                                           const std::string& generation) const;
    void keep_pattern(const std::string& filter, const std::string& generation,
                      std::shared_ptr<const metric_filters::Pattern> pattern) const;

    // Brings the index to the minute record of `key` as it now stands (null: removed).
    void index_minute(const std::string& key, const nlohmann::json* value);
    // Brings the index to the filter record of `key` as it now stands (null: removed).
    void index_filter(const std::string& key, const nlohmann::json* value);

  private:
    std::map<std::string, std::int64_t> minute_time_;
    std::set<std::pair<std::int64_t, std::string>> minutes_by_time_;
    std::set<std::pair<std::int64_t, std::string>> closable_;
    std::map<std::string, std::set<std::string>> series_;
    mutable std::map<std::string,
                     std::pair<std::string, std::shared_ptr<const metric_filters::Pattern>>>
        patterns_;
};

}  // namespace quoravin::services::logs
