#include "services/s3/protection/protection.hpp"

#include <algorithm>

#include "models/error.hpp"

namespace quoravin::services::s3::protection {

namespace date_time = models::date_time;

std::optional<date_time::Instant> checkpointed(const models::s3::Bucket& bucket) {
    auto found = bucket.settings.find(kLockClockSetting);
    if (found == bucket.settings.end()) return std::nullopt;
    return date_time::parse_rfc3339(found->second);
}

void checkpoint(models::s3::Bucket& bucket, date_time::Instant now) {
    const auto recorded = checkpointed(bucket);
    bucket.settings[kLockClockSetting] =
        date_time::rfc3339(recorded ? std::max(*recorded, now) : now);
}

void deletable(const models::s3::Object& version, models::date_time::Instant now,
               bool bypass_governance) {
    const bool retained = version.retain_until && *version.retain_until > now &&
                          (version.retention_mode == "COMPLIANCE" || !bypass_governance);
    if (version.legal_hold || retained) {
        throw models::error::AwsError("AccessDenied", "Access Denied", 403);
    }
}

}  // namespace quoravin::services::s3::protection
