// The changes S3 Batch Operations make to objects, each applied at most once: a change stores
// its receipt ("batch-receipt/" + receipt id) in the bucket's receipt rows in the same commit,
// and a later call with that receipt id finds it and changes nothing. Work under the bucket's
// gate; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/caller.hpp"
#include "models/date_time.hpp"
#include "models/s3/records.hpp"
#include "services/invocation/batch_objects.hpp"
#include "services/s3/components.hpp"

namespace quoravin::services::s3::batch {

// The receipt row name of `receipt_id`: "batch-receipt/" + receipt id.
std::string receipt_name(std::string_view receipt_id);

// Whether the bucket holds the receipt of `receipt_id`. Throws "NoSuchBucket".
bool batch_receipt(const S3Components& s3, std::string_view bucket, std::string_view receipt_id);

// Stores `body` under `key` as a new object (filed by the bucket's versioning, its default
// retention applied) with the headers of `source` but for the internal ("x-quoravin-") and the
// server-side-encryption ones, and its tags; encrypted as the bucket's default says, with
// `caller` as the caller of any KMS use. Once per receipt id: a bucket holding the receipt
// answers at once, also when an earlier run stored it while this one wrote its blob. The
// change is reported to notifications with this thread's mutation context. Throws the bucket's,
// the encryption's, the quota's, the store's and the commit's AwsError; a blob written for a
// failed commit goes with its reservation.
void batch_copy(S3Components& s3, std::string_view bucket, const std::string& key,
                std::string_view body, const models::s3::Object& source,
                const models::caller::Caller& caller, std::string_view receipt_id);

// One change of an object version's tags, legal hold or retention.
using MetadataChange = invocation::MetadataChange;

// Applies `change` to the version `version` names (the current object without one) of `key`,
// once per receipt id. Throws "NoSuchBucket", "NoSuchKey" (404) "Object does not exist" for a
// missing version or a delete marker, "InvalidRequest" (400) "Object Lock is not enabled" for a
// hold or retention on a bucket without Object Lock, "InvalidRequest" (400) "Invalid date",
// "AccessDenied" (403) "Access denied" for a retention date not after `now`, one that shortens a
// retention in force or a mode that gives up COMPLIANCE in force, and the commit's error.
void batch_metadata(S3Components& s3, std::string_view bucket, const std::string& key,
                    const std::optional<std::string>& version, const MetadataChange& change,
                    std::string_view receipt_id, models::date_time::Instant now);

}  // namespace quoravin::services::s3::batch
