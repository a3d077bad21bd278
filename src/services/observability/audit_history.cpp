#include "services/observability/audit_history.hpp"

#include "services/observability/observability.hpp"

namespace quoravin::services::observability::audit_history {

namespace {

// The whole milliseconds at or below an instant.
std::int64_t millis_floor(models::date_time::Instant instant) {
    return std::chrono::floor<std::chrono::milliseconds>(instant).time_since_epoch().count();
}

}  // namespace

JournalHistory::JournalHistory(std::shared_ptr<const Observability> hub) : hub_(std::move(hub)) {}

std::vector<nlohmann::json> JournalHistory::records(models::date_time::Instant start,
                                                    models::date_time::Instant end) const {
    const auto from = millis_floor(start);
    std::vector<nlohmann::json> out;
    hub_->journal()->oldest_first([&](const journal::StoredRecord& record) {
        if (record.intent() || record.kind() != "audit" || !record.event_time_ms()) return;
        // Milliseconds bound the search; the instant itself decides.
        if (*record.event_time_ms() < from - 1) return;
        auto payload = nlohmann::json::parse(record.payload_text());
        auto instant = models::date_time::parse_rfc3339(payload["eventTime"].get_ref<const std::string&>());
        if (!instant || *instant < start || *instant >= end) return;
        out.push_back(std::move(payload));
    });
    return out;
}

models::policy_generation::HistoryCoverage JournalHistory::coverage() const {
    const auto& config = hub_->config();
    return {config.services, config.audit_retention_days, config.data_events};
}

}  // namespace quoravin::services::observability::audit_history
