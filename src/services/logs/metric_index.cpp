#include "services/logs/metric_index.hpp"

namespace quoravin::services::logs {

std::shared_ptr<const metric_filters::Pattern> MetricIndex::pattern(
    const std::string& filter, const std::string& generation) const {
    const auto found = patterns_.find(filter);
    if (found == patterns_.end() || found->second.first != generation) return nullptr;
    return found->second.second;
}

void MetricIndex::keep_pattern(const std::string& filter, const std::string& generation,
                               std::shared_ptr<const metric_filters::Pattern> pattern) const {
    patterns_[filter] = {generation, std::move(pattern)};
}

const std::set<std::string>* MetricIndex::counted_series(const std::string& filter) const {
    const auto found = series_.find(filter);
    return found == series_.end() ? nullptr : &found->second;
}

void MetricIndex::index_minute(const std::string& key, const nlohmann::json* value) {
    if (const auto known = minute_time_.find(key); known != minute_time_.end()) {
        minutes_by_time_.erase({known->second, key});
        closable_.erase({known->second, key});
        minute_time_.erase(known);
    }
    if (value == nullptr) return;
    const auto stamp = value->find("timestamp");
    const std::int64_t minute =
        stamp != value->end() && stamp->is_number_integer() ? stamp->get<std::int64_t>() : 0;
    minute_time_[key] = minute;
    minutes_by_time_.insert({minute, key});
    const auto series = value->find("series");
    const auto queued = value->find("defaultQueued");
    const auto transformation = value->find("transformation");
    if ((series == value->end() || !series->is_object() || series->empty()) &&
        (queued == value->end() || *queued != true) && transformation != value->end() &&
        transformation->is_object() && transformation->contains("defaultValue")) {
        closable_.insert({minute, key});
    }
}

void MetricIndex::index_filter(const std::string& key, const nlohmann::json* value) {
    series_.erase(key);
    if (value == nullptr) {
        patterns_.erase(key);
        return;
    }
    const auto counted = value->find("_cardinality");
    if (counted != value->end() && counted->is_array() && !counted->empty()) {
        auto& keys = series_[key];
        for (const auto& each : *counted) {
            if (each.is_string()) keys.insert(each.get<std::string>());
        }
    }
}

}  // namespace quoravin::services::logs
