// Filing object versions in a bucket, finding the one a read addresses, and the rules every
// object write shares (key and tag limits, write and version conditions). All work on values the
// caller owns (the working copy of its transaction); they lock nothing and may run on any thread
// for distinct buckets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/s3/records.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::s3::objects {

using models::s3::Bucket;
using models::s3::Object;
using models::s3::ObjectPtr;
using models::s3::Tag;

// An object version with its whole body, as in-process readers get it.
struct StoredObject {
    ObjectPtr record;
    std::string body;
};

// The condition of an internal writer on the key's current version: none (`any`), or that the
// current version carries exactly `version_id` (none: there is no current version, or it has no
// version id).
struct VersionCondition {
    bool current = false;
    std::optional<std::string> version_id;

    static VersionCondition any() { return {}; }
    static VersionCondition of(std::optional<std::string> version_id) {
        return {true, std::move(version_id)};
    }
};

// "KeyTooLongError" "Key is too long" (400) for a key above 1024 bytes; "InvalidTag" "Invalid or
// duplicate tag" (400) for more than 10 tags, an empty or repeated key, a key above 128 or a
// value above 256 characters (code points), or a key or value that is not UTF-8.
void validate_key_tags(std::size_t key_bytes, const std::vector<Tag>& tags);

// The record writer writes texts as they are and the reader refuses ill-formed UTF-8, so a
// stored key and header must be UTF-8 or the next start could not load the bucket. Throws
// "InvalidArgument" "Invalid UTF-8 in key" or "Header values must be UTF-8" (400).
void require_utf8(const std::string& key, const models::s3::Headers& headers);

// If-Match passes only for a current version whose ETag (quotes included) it equals, or "*";
// If-None-Match fails for a current version it equals or for "*" with a current version.
// "PreconditionFailed" "At least one precondition failed" (412).
void check_write_conditions(const ObjectPtr* current, const std::optional<std::string>& if_match,
                            const std::optional<std::string>& if_none_match);

// "PreconditionFailed" "Current object version changed" (412) when `condition` does not hold.
void check_version_condition(const ObjectPtr* current, const VersionCondition& condition);

// "Enabled" or "Suspended" when the bucket's "versioning" document names it, else none.
std::optional<std::string> versioning(const Bucket& bucket);

// The text of a version identifier: an absent one counts as "null".
std::string_view version_label(const std::optional<std::string>& version_id);

// Files `record` under `key` by the bucket's versioning state (the `Status` of its
// "versioning" document): Enabled gives a new UUID version (from `ids`), Suspended the version
// "null" replacing the key's other "null" versions, and both a sequence number one above the
// key's newest; an unversioned bucket keeps the record as it is. A delete marker removes the key
// from the current objects, any other record becomes the current one. Returns the record as
// stored. Never fails. A new version gets its Object Lock retention first
// (`protection::publish_with_retention`); a delete marker has none.
ObjectPtr publish(Bucket& bucket, const std::string& key, Object record, const ids::IdSource& ids);

// The record that a read of `key` (and `version_id`, when given) addresses. Throws "NoSuchKey"
// (404), "NoSuchVersion" (404), or "MethodNotAllowed" (405) for a delete marker.
const ObjectPtr& select(const Bucket& bucket, const std::string& key,
                        const std::optional<std::string>& version_id);

// Files `changed` in place of the record `old` of `key` wherever the bucket files it (current
// object and version list). Returns the new record. Never fails.
ObjectPtr replace(Bucket& bucket, const std::string& key, const ObjectPtr& old, Object changed);

// Replaces the tags of the record that `select` addresses, wherever the bucket files it (current
// object and version list), keeping everything else. Returns the new record. Throws as `select`.
ObjectPtr retag(Bucket& bucket, const std::string& key,
                const std::optional<std::string>& version_id, std::vector<Tag> tags);

}  // namespace quoravin::services::s3::objects
