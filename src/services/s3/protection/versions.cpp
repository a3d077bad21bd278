// The S3 service object's Object Lock of versions: the upload check against the bucket and the
// retention clock (the changes of a version's retention and legal hold are the Locks
// component's, locks.cpp).
#include <algorithm>

#include "services/s3/object_versions.hpp"
#include "services/s3/protection/protection.hpp"
#include "services/s3/state.hpp"

namespace quoravin::services::s3 {

void ObjectVersions::validate_protection_upload(std::string_view bucket_name,
                                                const Headers& headers) const {
    const BucketPtr read = state_.bucket(bucket_name);
    protection::validate_upload(*read, headers, state_.clock_->now());
}

models::date_time::Instant S3State::retention_now(const Bucket& bucket) {
    const auto wall = clock_->now();
    const auto monotonic = clock_->monotonic_now();
    const auto recorded = protection::checkpointed(bucket);
    std::lock_guard lock(lock_clock_mutex_);
    auto anchor = lock_clock_.find(bucket.name);
    if (anchor == lock_clock_.end()) {
        anchor = lock_clock_.emplace(bucket.name, ClockAnchor{monotonic, recorded.value_or(wall)})
                     .first;
    }
    const auto elapsed = std::max(monotonic - anchor->second.monotonic, std::chrono::nanoseconds(0));
    auto reading = anchor->second.instant;
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(reading.time_since_epoch().count(), elapsed.count(), &sum)) {
        reading = models::date_time::Instant{std::chrono::nanoseconds(sum)};
    }
    return std::min(reading, wall);
}

}  // namespace quoravin::services::s3
