#include "services/observability/audit_history.hpp"

#include "services/observability/observability.hpp"

namespace quoravin::services::observability::audit_history {

JournalHistory::JournalHistory(std::shared_ptr<const Observability> hub) : hub_(std::move(hub)) {}

std::vector<nlohmann::json> JournalHistory::records(models::date_time::Instant start,
                                                    models::date_time::Instant end) const {
    std::vector<nlohmann::json> out;
    for (const auto& record : hub_->journal()->records()) {
        if (record->intent || record->kind != "audit" || !record->payload.is_object()) continue;
        auto time = record->payload.find("eventTime");
        if (time == record->payload.end() || !time->is_string()) continue;
        auto instant = models::date_time::parse_rfc3339(time->get_ref<const std::string&>());
        if (!instant || *instant < start || *instant >= end) continue;
        out.push_back(record->payload);
    }
    return out;
}

models::policy_generation::HistoryCoverage JournalHistory::coverage() const {
    const auto& config = hub_->config();
    return {config.services, config.audit_retention_days, config.data_events};
}

}  // namespace quoravin::services::observability::audit_history
