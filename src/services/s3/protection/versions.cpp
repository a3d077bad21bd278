// The S3 service object's Object Lock of versions: the upload check against the bucket, the
// retention clock, and the changes of a version's retention and legal hold, each one commit
// under the bucket's gate.
#include <algorithm>

#include "services/s3/protection/protection.hpp"
#include "services/s3/s3.hpp"

namespace quoravin::services::s3 {

namespace {

AwsError not_enabled() {
    return AwsError("InvalidRequest", "Bucket Object Lock is not enabled", 400);
}

AwsError denied() { return AwsError("AccessDenied", "Access Denied", 403); }

// The addressed version, which must not be a delete marker.
const ObjectPtr& lockable(const Bucket& bucket, const std::string& key,
                          const std::optional<std::string>& version) {
    const ObjectPtr& found = objects::select(bucket, key, version);
    if (found->delete_marker) {
        throw AwsError("MethodNotAllowed", "Delete markers have no retention", 405);
    }
    return found;
}

}  // namespace

void S3::validate_protection_upload(std::string_view bucket_name, const Headers& headers) const {
    const BucketPtr read = bucket(bucket_name);
    protection::validate_upload(*read, headers, clock_->now());
}

models::date_time::Instant S3::retention_now(const Bucket& bucket) {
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

void S3::set_protection(std::string_view bucket_name, const std::string& key,
                        const std::optional<std::string>& version,
                        const std::optional<protection::Retention>& retention,
                        std::optional<bool> legal_hold, bool bypass_governance) {
    auto held = gate(bucket_name);
    std::lock_guard lock(*held);
    const BucketPtr read = bucket(bucket_name);
    const auto now = retention_now(*read);
    if (retention) {
        const auto earliest = std::max(clock_->now(), now);
        const auto latest = protection::add_months(now, 1'200);
        if ((retention->mode != "GOVERNANCE" && retention->mode != "COMPLIANCE") ||
            !(earliest < retention->until) || !latest || retention->until > *latest) {
            throw protection::invalid();
        }
    }
    if (!read->settings.contains(protection::kObjectLockSetting)) throw not_enabled();
    Bucket working = *read;
    const ObjectPtr old = lockable(working, key, version);
    models::s3::Object changed = *old;
    if (retention) {
        if (old->retain_until && now < *old->retain_until) {
            const bool shorter = retention->until < *old->retain_until;
            if (old->retention_mode == "COMPLIANCE" &&
                (retention->mode != "COMPLIANCE" || shorter)) {
                throw denied();
            }
            if (old->retention_mode == "GOVERNANCE" && shorter && !bypass_governance) {
                throw denied();
            }
        }
        changed.retention_mode = retention->mode;
        changed.retain_until = retention->until;
    }
    if (legal_hold) changed.legal_hold = *legal_hold;
    objects::replace(working, key, old, std::move(changed));
    commit(read.get(), &working);
}

void S3::clear_retention(std::string_view bucket_name, const std::string& key,
                         const std::optional<std::string>& version, bool bypass_governance) {
    auto held = gate(bucket_name);
    std::lock_guard lock(*held);
    const BucketPtr read = bucket(bucket_name);
    const auto now = retention_now(*read);
    if (!read->settings.contains(protection::kObjectLockSetting)) throw not_enabled();
    Bucket working = *read;
    const ObjectPtr old = lockable(working, key, version);
    if (old->retain_until && now < *old->retain_until &&
        (!bypass_governance || old->retention_mode == "COMPLIANCE")) {
        throw denied();
    }
    models::s3::Object changed = *old;
    changed.retention_mode.reset();
    changed.retain_until.reset();
    objects::replace(working, key, old, std::move(changed));
    commit(read.get(), &working);
}

}  // namespace quoravin::services::s3
