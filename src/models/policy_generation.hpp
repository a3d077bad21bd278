// HistoryCoverage: what the audit history can tell policy generation about: the audited services
// (empty means every service), how many days it keeps and whether data events are recorded. A
// plain value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quoravin::models::policy_generation {

struct HistoryCoverage {
    std::vector<std::string> services;
    std::uint32_t audit_retention_days = 0;
    bool data_events = false;

    bool operator==(const HistoryCoverage&) const = default;
};

}  // namespace quoravin::models::policy_generation
