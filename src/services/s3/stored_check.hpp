// CheckReport: what one check of the stored objects of the S3 service found (`S3::check_stored`),
// LostBlob: the only fault that sets a record aside, the look at one record's blob, and the check
// of the blob store's key at opening. Plain values and a stateless function; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clients/objects/object_store.hpp"
#include "services/s3/records_walk.hpp"

namespace quoravin::services::s3 {

struct CheckReport {
    std::uint64_t records = 0;  // records compared with their blobs
    // The records set aside, one line each: bucket, key, version, blob and what was wrong.
    std::vector<std::string> set_aside;
    // The records kept whose blob does not read (its reads fail), one line each: bucket,
    // version, blob and what was wrong.
    std::vector<std::string> unreadable;
    bool stopped = false;  // the check was stopped before it ended
};

// ", N unreadable" when the check kept records whose blobs do not read, else nothing: a sound
// store's summary reads as it always has.
inline std::string unreadable_note(const CheckReport& report) {
    if (report.unreadable.empty()) return {};
    return ", " + std::to_string(report.unreadable.size()) + " unreadable";
}

// A blob that the store proved missing or shorter than its record: made only from such a check,
// so that no other failure (a seal that does not open, a read error) can remove a record.
class LostBlob {
public:
    static std::optional<LostBlob> of(const clients::objects::BlobCheck& check) {
        if (!check.lost()) return std::nullopt;
        return LostBlob(check.detail);
    }
    const std::string& detail() const { return detail_; }

private:
    explicit LostBlob(std::string detail) : detail_(std::move(detail)) {}
    std::string detail_;
};

// The blob of `object` against its record's length; a record whose own length does not read
// proves nothing about its blob. Never throws: the store's faults are in the result.
clients::objects::BlobCheck inspect_blob(clients::objects::ObjectStore& store,
                                         const models::s3::Object& object);

// How many blobs the key check opens at most, whatever the store holds.
inline constexpr std::size_t key_check_sample = 16;

// Refuses (models::Failure "S3 encryption key does not match the stored objects …") a sealing
// store whose key opens none of the first `key_check_sample` blobs that the records of `loaded`
// refer to, when at least one of them has a sealed header that does not authenticate: the key is
// another backup's or changed, and the check would otherwise take every blob for broken. Stops
// at the first blob that opens; blobs missing or damaged otherwise prove nothing either way.
void check_blob_key(clients::objects::ObjectStore& store, const BucketMap& loaded);

}  // namespace quoravin::services::s3
