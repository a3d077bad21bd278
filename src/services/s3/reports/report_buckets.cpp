/*
 * Keeps a set of bucket names up to date by comparing the reports text stored before and after a
 * change, and hands out copies of that set under a mutex.
 */
#include "services/s3/reports/report_buckets.hpp"

#include "models/error.hpp"
#include "services/s3/reports/state.hpp"

namespace quoravin::services::s3::reports {

namespace {

// A missing bucket and a bucket without the setting both give null, so `note` treats them alike
// and drops the name.
const std::string* stored_state(const models::s3::Bucket* bucket) {
    if (!bucket) return nullptr;
    const auto found = bucket->settings.find(std::string(setting_name));
    return found == bucket->settings.end() ? nullptr : &found->second;
}

bool holds_configurations(const models::s3::Bucket& bucket) {
    try {
        const auto read = state(bucket);
        if (!read.metadata.is_null()) return true;
        // A kind can remain in the state with no configurations under it; such an empty entry does
        // not list the bucket.
        for (const auto& [kind, configurations] : read.configs) {
            if (!configurations.empty()) return true;
        }
        return false;
    } catch (const models::error::AwsError&) {
        return true;
    }
}

}  // namespace

void ReportBuckets::note(std::string_view name, const models::s3::Bucket* previous,
                         const models::s3::Bucket* value) {
    const std::string* text = stored_state(value);
    if (text && previous) {
        const std::string* before = stored_state(previous);
        if (before && *before == *text) return;
    }
    // The state is parsed before the lock is taken, so other threads wait only for the change to
    // the set.
    const bool listed = text && holds_configurations(*value);
    std::lock_guard lock(mutex_);
    if (listed) {
        names_.emplace(name);
    } else if (const auto found = names_.find(name); found != names_.end()) {
        names_.erase(found);
    }
}

std::vector<std::string> ReportBuckets::names() const {
    std::lock_guard lock(mutex_);
    return {names_.begin(), names_.end()};
}

}  // namespace quoravin::services::s3::reports
