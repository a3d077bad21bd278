/*
 * Feeds the metadata journal on each commit, and moves rows that loaded settings still hold into
 * the buckets' own journals, both by way of `save`.
 */
#include "services/s3/reports/reports.hpp"

#include <spdlog/spdlog.h>

#include "models/error.hpp"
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

void migrate_journals(catalog::Catalog& catalog, BucketMap& buckets) {
    for (auto& [name, bucket] : buckets) {
        // The try block is inside the loop, so one bucket's `AwsError` is logged and the remaining
        // buckets are still migrated.
        try {
            models::s3::Bucket working = *bucket;
            if (!migrate_journal(working)) continue;
            auto migrated = models::s3::seal(std::move(working));
            // The catalog is written before the map entry is replaced, so a throw leaves the entry
            // on its loaded value.
            catalog.save(bucket.get(), migrated.get());
            bucket = std::move(migrated);
        } catch (const AwsError& error) {
            spdlog::warn("S3 bucket {}: metadata journal left in its setting: {}", name,
                         error.message);
        }
    }
}

}  // namespace quoravin::services::s3::reports
