// The delivery outbox of a bucket, as the S3 commit sees it: the intents of notifications,
// events, replications and access logs that a change adds, and the blobs they still hold. The
// outbox lives in the bucket's setting "internal:delivery-outbox"; until delivery is built no
// change adds intents, and a bucket without the setting has an empty outbox. Stateless functions
// over records, safe from any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "models/s3/records.hpp"

namespace quoravin::services::s3::delivery {

inline constexpr const char* kOutboxSetting = "internal:delivery-outbox";

// One pending intent, as far as the commit uses it.
struct Intent {
    std::string id;
    std::optional<std::string> error;
    std::string region;
    // The destination bucket of a replication; none for the other kinds.
    std::optional<std::string> target_bucket;
};

// The blob names that the bucket's pending intents still need. Cannot fail.
std::set<std::string, std::less<>> referenced_blobs(const models::s3::Bucket& bucket);

// Adds to the candidate's outbox the intents that the change from `previous` implies.
void prepare(const models::s3::Bucket* previous, models::s3::Bucket& candidate);

// The pending intents in stored order; none without an outbox.
std::vector<Intent> pending(const models::s3::Bucket& bucket);

// Sets the replication status of the version an intent refers to.
void replication_status(models::s3::Bucket& bucket, const Intent& intent,
                        const std::string& status);

// Writes the intents back into the bucket's outbox.
void save(models::s3::Bucket& bucket, const std::vector<Intent>& intents);

}  // namespace quoravin::services::s3::delivery
