// What S3 Tables needs of S3 for the buckets that hold its tables' files (each table bucket's
// warehouse): their records, their creation and removal, and reads and writes of their objects
// with S3's own authority; and how it asks whether a replication role may act. S3 implements
// both faces and the assembly hands them over; the implementations are shared and called from
// request threads and the maintenance worker at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/s3/records.hpp"

namespace quoravin::services::invocation {

class TableWarehouses {
  public:
    virtual ~TableWarehouses() = default;

    // The bucket's record. Throws "NoSuchBucket" (404).
    virtual models::s3::BucketPtr bucket(std::string_view name) const = 0;
    // A new bucket in `region` with the location constraint `location` (none: the default
    // region's). Throws S3's refusals ("BucketAlreadyOwnedByYou" ...).
    virtual void create_bucket(std::string_view name, std::string_view region,
                               const std::optional<std::string>& location) const = 0;
    // Deletes the empty bucket. Throws "NoSuchBucket", "BucketNotEmpty".
    virtual void delete_bucket(std::string_view name) const = 0;

    // The installed record of the key's current version. Throws "NoSuchBucket", "NoSuchKey".
    virtual models::s3::ObjectPtr metadata(std::string_view bucket,
                                           const std::string& key) const = 0;
    // The whole body of the key's current version. Throws as `metadata`.
    virtual std::string body(std::string_view bucket, const std::string& key) const = 0;
    // Stores `body` with `headers` as a new version of the key, refused as If-None-Match would
    // refuse it when `if_none_match` is given. Throws "PreconditionFailed" (412) and the write's
    // errors.
    virtual models::s3::ObjectPtr put(std::string_view bucket, const std::string& key,
                                      std::string_view body, models::s3::Headers headers,
                                      const std::optional<std::string>& if_none_match) const = 0;
    // Removes the version for good. Throws the deletion's errors.
    virtual void delete_version(std::string_view bucket, const std::string& key,
                                const std::optional<std::string>& version) const = 0;
    // Deletes the key's current version (a delete marker in a versioned bucket). Throws the
    // deletion's errors.
    virtual void delete_current(std::string_view bucket, const std::string& key) const = 0;
};

// How S3 Tables asks whether a replication role may perform `action` on `resource`.
class ReplicationAuthorizer {
  public:
    virtual ~ReplicationAuthorizer() = default;
    // Nothing when allowed; throws the AwsError of the refusal.
    virtual void authorize(std::string_view role, std::string_view action,
                           std::string_view resource) const = 0;
};

}  // namespace quoravin::services::invocation
