// Object Lock of versions: the upload headers checked against the bucket's configuration, the
// retention a new version gets at publication, the guard on permanent deletion and the lock
// clock's checkpoint in the bucket record. Stateless but for a shared cache of parsed default
// retentions behind its own mutex; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "models/date_time.hpp"
#include "models/s3/records.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::s3::protection {

inline constexpr const char* kObjectLockSetting = "object-lock";
inline constexpr const char* kLockClockSetting = "x-quoravin-lock-clock";

// The document a bucket created with Object Lock gets.
inline constexpr const char* kMinimalConfiguration =
    "<ObjectLockConfiguration><ObjectLockEnabled>Enabled</ObjectLockEnabled>"
    "</ObjectLockConfiguration>";

// `at` plus `days` fixed days of 86,400 s; nothing when the result does not fit an Instant.
std::optional<models::date_time::Instant> add_days(models::date_time::Instant at,
                                                   std::int64_t days);
// `at` plus `months` calendar months, the time of day kept and the day clamped to the end of the
// resulting month; nothing when the result does not fit an Instant.
std::optional<models::date_time::Instant> add_months(models::date_time::Instant at,
                                                     std::int64_t months);

// The time recorded in the bucket's checkpoint, when readable.
std::optional<models::date_time::Instant> checkpointed(const models::s3::Bucket& bucket);

// Records in the checkpoint the later of the recorded time and `now`, as "+00:00" RFC 3339.
void checkpoint(models::s3::Bucket& bucket, models::date_time::Instant now);

// Gives a new version (not a delete marker) its retention: the bucket's default, then the
// Object Lock headers stored with it, which are removed from its headers. Never fails.
void apply_default(const models::s3::Bucket& bucket, models::s3::Object& version);

// `objects::publish` of `record` after `apply_default` (a delete marker gets no retention): the
// publication of every new version. Returns the record as stored. Never fails.
models::s3::ObjectPtr publish_with_retention(models::s3::Bucket& bucket, const std::string& key,
                                             models::s3::Object record, const ids::IdSource& ids);

// Checks an upload's Object Lock headers against the bucket at wall time `now`. Throws
// "InvalidRequest" "Invalid Object Lock configuration or retention" or "Bucket Object Lock is not
// enabled" (400).
void validate_upload(const models::s3::Bucket& bucket, const models::s3::Headers& headers,
                     models::date_time::Instant now);

// "AccessDenied" "Access Denied" (403) when `version` is under legal hold, or retained past `now`
// in "COMPLIANCE" mode, or in any other mode without `bypass_governance`.
void deletable(const models::s3::Object& version, models::date_time::Instant now,
               bool bypass_governance);

}  // namespace quoravin::services::s3::protection
