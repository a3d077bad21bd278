// JournalHistory: the audit journal as the history that IAM policy generation reads. Holds only
// the shared hub; safe for concurrent calls.
#pragma once

#include <memory>

#include "models/audit_history.hpp"

namespace quoravin::services::observability {
class Observability;
}

namespace quoravin::services::observability::audit_history {

class JournalHistory final : public models::audit_history::AuditHistory {
  public:
    explicit JournalHistory(std::shared_ptr<const Observability> hub);

    // Every retained audit event (intent records aside) whose time parses and lies in
    // [start, end), whatever its region or kind of event.
    std::vector<nlohmann::json> records(models::date_time::Instant start,
                                        models::date_time::Instant end) const override;
    // The same records, each parsed and handed over in turn, none kept.
    void visit(models::date_time::Instant start, models::date_time::Instant end,
               const std::function<void(const nlohmann::json&)>& visit) const override;
    // The configured services, retention and data-event switch.
    models::policy_generation::HistoryCoverage coverage() const override;

  private:
    std::shared_ptr<const Observability> hub_;
};

}  // namespace quoravin::services::observability::audit_history
