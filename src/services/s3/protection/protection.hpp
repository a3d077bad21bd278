// The Object Lock clock of a bucket: the checkpoint that a commit records in the bucket's setting
// "x-quoravin-lock-clock", so that the lock time never runs back across restarts; and whether a
// version's retention lets it be deleted. Stateless, safe from any thread.
#pragma once

#include <optional>

#include "models/date_time.hpp"
#include "models/s3/records.hpp"

namespace quoravin::services::s3::protection {

inline constexpr const char* kObjectLockSetting = "object-lock";
inline constexpr const char* kLockClockSetting = "x-quoravin-lock-clock";

// The time recorded in the bucket's checkpoint, when readable.
std::optional<models::date_time::Instant> checkpointed(const models::s3::Bucket& bucket);

// Records in the checkpoint the later of the recorded time and `now`.
void checkpoint(models::s3::Bucket& bucket, models::date_time::Instant now);

// "AccessDenied" "Access Denied" (403) when `version` is under legal hold, or retained past `now`
// in "COMPLIANCE" mode, or in any other mode without `bypass_governance`.
void deletable(const models::s3::Object& version, models::date_time::Instant now,
               bool bypass_governance);

}  // namespace quoravin::services::s3::protection
