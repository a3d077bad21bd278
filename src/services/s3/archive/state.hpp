// The archive state that rides on an object record: its storage class, whether it is archived,
// the one restore job of the version (kept as JSON under an internal header) and the handle that
// pins a piece of archive work to one exact record. Free functions over values the caller owns;
// safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/s3/records.hpp"

namespace quoravin::services::s3::archive {

inline constexpr std::string_view restore_header = "x-quoravin-archive-restore";
inline constexpr std::string_view tier_header = "x-quoravin-archive-tier";

// The state of one restore job. Active while "Pending" or "InProgress".
struct Restore {
    std::string id;
    std::string state;  // "Pending", "InProgress", "Completed" or "Failed"
    std::uint32_t days = 0;
    std::string tier;  // "Bulk", "Standard" or "Expedited"
    models::s3::Instant requested{};
    std::optional<models::s3::Instant> expires;
    std::uint32_t attempts = 0;
    std::optional<std::string> error;

    bool active() const { return state == "Pending" || state == "InProgress"; }
};

// One piece of archive work on one object version; `blob` with `version_id` pins the record.
struct ArchiveWork {
    std::string bucket;
    std::string key;
    std::string blob;
    std::string storage_class;
    std::optional<std::string> version_id;
    std::optional<std::string> target_tier;
};

// "x-amz-storage-class", "STANDARD" when absent.
std::string storage_class(const models::s3::Object& object);
// GLACIER or DEEP_ARCHIVE, or any class in the ARCHIVE_ACCESS or DEEP_ARCHIVE_ACCESS tier.
bool archived(const models::s3::Object& object);
// The stored restore job, none without one. Throws "InternalFailure" "Invalid archive state"
// (500) for a text that does not read.
std::optional<Restore> restore(const models::s3::Object& object);
// The restore's compact JSON text (members in field order, "Z" timestamps).
std::string encode(const Restore& restore);
// Stores the job under `restore_header`, replacing an earlier one.
void save(models::s3::Object& object, const Restore& restore);
// 00:00:00 UTC of the day after the UTC date of `moment` + `days` days.
models::s3::Instant lease_end(models::s3::Instant moment, std::uint32_t days);

// The record the handle names: the key's current record, else the first version with the same
// blob and version id; delete markers never. Null when none. The changed record goes back with
// `objects::replace`, which files it wherever the bucket filed this one.
models::s3::ObjectPtr pinned(const models::s3::Bucket& bucket, const ArchiveWork& work);

}  // namespace quoravin::services::s3::archive
