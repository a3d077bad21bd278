/*
 * Selects audit events by time window, walking the journal from its oldest record and filtering
 * first on the stored millisecond time, then on the payload's eventTime. Collecting is built on
 * visiting, so both select the same events.
 */
#include "services/observability/audit_history.hpp"

#include "models/json/reader.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::services::observability::audit_history {

namespace {

// The whole milliseconds at or below an instant.
std::int64_t millis_floor(models::date_time::Instant instant) {
    // floor rounds toward the past before 1970 too: -0.5 ms becomes -1, where duration_cast would
    // give 0.
    return std::chrono::floor<std::chrono::milliseconds>(instant).time_since_epoch().count();
}

}  // namespace

JournalHistory::JournalHistory(std::shared_ptr<const Observability> hub) : hub_(std::move(hub)) {}

std::vector<nlohmann::json> JournalHistory::records(models::date_time::Instant start,
                                                    models::date_time::Instant end) const {
    std::vector<nlohmann::json> out;
    visit(start, end, [&](const nlohmann::json& record) { out.push_back(record); });
    return out;
}

void JournalHistory::visit(models::date_time::Instant start, models::date_time::Instant end,
                           const std::function<void(const nlohmann::json&)>& visit) const {
    const auto from = millis_floor(start);
    hub_->journal()->reads().oldest_first([&](const journal::StoredRecord& record) {
        if (record.intent() || record.kind() != "audit" || !record.event_time_ms()) return;
        // Milliseconds bound the search; the instant itself decides.
        if (*record.event_time_ms() < from - 1) return;
        // Parsing waits until the cheap checks have passed. They set no upper bound, so a record
        // later than the window is parsed too and dropped by the exact comparison below.
        const auto payload = models::json::parse(record.payload_text(), {.max_depth = models::json::record_depth});
        const auto time = payload.find("eventTime");
        if (time == payload.end() || !time->is_string()) return;
        const auto instant = models::date_time::parse_rfc3339(time->get_ref<const std::string&>());
        // An event exactly at `start` is in and one exactly at `end` is out, so adjoining windows
        // share no event.
        if (!instant || *instant < start || *instant >= end) return;
        visit(payload);
    });
}

models::policy_generation::HistoryCoverage JournalHistory::coverage() const {
    const auto& config = hub_->config();
    return {config.services, config.audit_retention_days, config.data_events};
}

}  // namespace quoravin::services::observability::audit_history
