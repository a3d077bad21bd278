// AuditHistory: how IAM policy generation reads the audit trail, which the observability hub
// keeps. Implementations are shared between threads and must be safe for concurrent calls.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "models/date_time.hpp"
#include "models/policy_generation.hpp"

namespace quoravin::models::audit_history {

class AuditHistory {
  public:
    virtual ~AuditHistory() = default;
    // The stored audit events from `start` (inclusive) to `end` (exclusive), oldest first.
    virtual std::vector<nlohmann::json> records(models::date_time::Instant start,
                                                models::date_time::Instant end) const = 0;
    // The same records handed to `visit` one by one as they are read, oldest first; a record
    // lives only for its call, so memory does not grow with the window.
    virtual void visit(models::date_time::Instant start, models::date_time::Instant end,
                       const std::function<void(const nlohmann::json&)>& visit) const = 0;
    virtual models::policy_generation::HistoryCoverage coverage() const = 0;
};

}  // namespace quoravin::models::audit_history
