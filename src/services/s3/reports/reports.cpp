#include "services/s3/reports/reports.hpp"

#include "services/s3/reports/journal.hpp"
#include "services/s3/reports/state.hpp"

namespace quoravin::services::s3::reports {

void prepare(const models::s3::Bucket* previous, models::s3::Bucket& candidate,
             models::date_time::Instant now) {
    // A bucket without the setting keeps no journal: no decoding on its commits.
    if (!candidate.settings.contains(std::string(setting_name))) return;
    auto current = state(candidate);
    if (current.metadata.is_null()) return;
    record_journal(previous, candidate, current, now);
    save(candidate, current);
}

}  // namespace quoravin::services::s3::reports
