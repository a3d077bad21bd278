// Filing object versions in a bucket and finding the one a read addresses. Both work on a bucket
// value that the caller owns (the working copy of its transaction); they lock nothing and may run
// on any thread for distinct buckets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/s3/records.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::s3::objects {

using models::s3::Bucket;
using models::s3::Object;
using models::s3::ObjectPtr;

// The text of a version identifier: an absent one counts as "null".
std::string_view version_label(const std::optional<std::string>& version_id);

// Files `record` under `key` by the bucket's versioning state (the `Status` of its
// "versioning" document): Enabled gives a new UUID version (from `ids`), Suspended the version
// "null" replacing the key's other "null" versions, and both a sequence number one above the
// key's newest; an unversioned bucket keeps the record as it is. A delete marker removes the key
// from the current objects, any other record becomes the current one. Returns the record as
// stored. Never fails.
ObjectPtr publish(Bucket& bucket, const std::string& key, Object record, const ids::IdSource& ids);

// The record that a read of `key` (and `version_id`, when given) addresses. Throws "NoSuchKey"
// (404), "NoSuchVersion" (404), or "MethodNotAllowed" (405) for a delete marker.
const ObjectPtr& select(const Bucket& bucket, const std::string& key,
                        const std::optional<std::string>& version_id);

}  // namespace quoravin::services::s3::objects
