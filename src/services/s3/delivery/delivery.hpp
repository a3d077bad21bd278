// The delivery outbox of a bucket, as the S3 commit and the delivery worker see it: the intents
// of notifications, EventBridge events, replications and access logs that each committed change
// adds (`prepare`), read and written in outbox order (`pending`, `save`), and the blobs they still
// hold. The outbox and the per-key sequencer numbers are persistent maps of the bucket record,
// kept by the catalog in rows of their own, so a commit costs what it changes, not what the
// bucket holds. Stateless functions over records, safe from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "models/s3/intent.hpp"
#include "models/s3/records.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::services::s3::delivery {

using models::s3::Intent;
using models::s3::Target;
namespace target = models::s3::target;

// The outbox refuses to grow past this many intents.
inline constexpr std::size_t kOutboxLimit = 4096;
// Set on objects that deliveries write themselves; their changes make no intents.
inline constexpr const char* kDeliveryOrigin = "x-quoravin-delivery-origin";

// Every version of the bucket by (key, version id, "null" for none): the versions of each key's
// list, and its current object unless the list holds the same pair.
using VersionMap = std::map<std::pair<std::string, std::string>, models::s3::ObjectPtr>;
VersionMap versions(const models::s3::Bucket& bucket);

// Appends to `candidate`'s outbox the intents that the change from `previous` implies and
// advances the sequencer numbers of the keys it changed, with the event name and principal of the
// thread's mutation context; request ids come from `ids`. Nothing without `previous` (a bucket
// being created). Visits only the keys the change touched. Throws, leaving the commit to fail:
// the notification document's refusal, "SlowDown" "S3 delivery outbox is full" (503) past 4096
// intents, "InternalFailure" "S3 sequencer exhausted", "S3 outbox serialization failed".
void prepare(const models::s3::Bucket* previous, models::s3::Bucket& candidate,
             const ids::IdSource& ids);
// The same change list built from every version of both values, for tests that check the
// restricted walk against it.
void prepare_walking_all(const models::s3::Bucket* previous, models::s3::Bucket& candidate,
                         const ids::IdSource& ids);

// The versions whose version ids `prepare` reads to find the change from `previous` to
// `candidate`: of each key the change touched, the changed stretch of its version list
// (`changed_versions`), its current objects and the versions it looks through for their ids;
// for tests that check that the work follows the change, not the versions a key holds.
std::size_t versions_looked_at(const models::s3::Bucket& previous,
                               const models::s3::Bucket& candidate);

// The key and resolved event name of every change from `previous` to `candidate` under the
// mutation event `mutation`, in the order `prepare` records them; versions written by deliveries
// are left out.
std::vector<std::pair<std::string, std::string>> event_names(const models::s3::Bucket& previous,
                                                             const models::s3::Bucket& candidate,
                                                             const std::string& mutation);

// The pending intents in outbox order.
std::vector<Intent> pending(const models::s3::Bucket& bucket);
// Replaces the outbox by `intents`, in that order; an intent that keeps its place keeps its row.
// Throws "InternalFailure" "S3 outbox serialization failed" (500), the bucket unchanged.
void save(models::s3::Bucket& bucket, const std::vector<Intent>& intents);
// The position the next intent appended to the outbox takes.
std::uint64_t next_position(const models::s3::Bucket& bucket);

// The blobs of the object versions that pending intents carry (delete markers aside).
std::set<std::string, std::less<>> referenced_blobs(const models::s3::Bucket& bucket);

// For a replication intent: sets "x-amz-replication-status" to `status` in the current object and
// the versions of its key whose version id is that of the intent's object. Nothing otherwise.
void replication_status(models::s3::Bucket& bucket, const Intent& intent,
                        const std::string& status);

// The destination bucket of a replication intent; none for the other kinds.
std::optional<std::string> replication_bucket(const Intent& intent);

}  // namespace quoravin::services::s3::delivery
