// What S3 Files needs of S3 for the bucket behind a file system: the bucket's record, its object
// versions read and written for the file system's role, and whether that role may act. S3
// implements both faces and the assembly hands them over; the implementations are shared and
// called from request threads and the synchronisation worker at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/caller.hpp"
#include "models/s3/records.hpp"

namespace quoravin::services::invocation {

class BackingObjects {
  public:
    virtual ~BackingObjects() = default;

    // The bucket's record. Throws "NoSuchBucket" (404).
    virtual models::s3::BucketPtr bucket(std::string_view name) const = 0;
    // Whether the bucket's versioning is "Enabled".
    virtual bool versioning_enabled(const models::s3::Bucket& bucket) const = 0;
    // The installed record of the version (the current one without `version`). Throws
    // "NoSuchBucket", "NoSuchKey", "NoSuchVersion" (404) or "MethodNotAllowed" (405).
    virtual models::s3::ObjectPtr metadata(std::string_view bucket, const std::string& key,
                                           const std::optional<std::string>& version) const = 0;
    // The whole plaintext of the version `record` (as `metadata` gave it), read with `caller` as
    // the KMS caller; none when its stored bytes cannot be read. Throws as `metadata`,
    // "OperationAborted" (409) when the version changed, and the decryption's refusals.
    virtual std::optional<std::string> read(std::string_view bucket, const std::string& key,
                                            const std::optional<std::string>& version,
                                            const models::s3::Object& record,
                                            const models::caller::Caller& caller) const = 0;
    // Stores `body` with `headers` as a new version while the key's current version carries
    // exactly `current_version` (none: no current version, or one without a version id), as
    // `caller` with its "ObjectCreated:Put" event. Throws "PreconditionFailed" "Current object
    // version changed" (412) and the write's errors.
    virtual models::s3::ObjectPtr put_version(std::string_view bucket, const std::string& key,
                                              std::string_view body, models::s3::Headers headers,
                                              const std::optional<std::string>& current_version,
                                              const models::caller::Caller& caller) const = 0;
    // A delete marker over the key while its current version still carries `current_version`,
    // as `principal` with its "ObjectRemoved:DeleteMarkerCreated" event. Throws
    // "PreconditionFailed" (409) and the deletion's errors.
    virtual void mark_deleted(std::string_view bucket, const std::string& key,
                              const std::string& current_version,
                              const std::string& principal) const = 0;
};

// How S3 Files asks whether a role may act on S3 for a file system.
class FilesAuthorizer {
  public:
    virtual ~FilesAuthorizer() = default;
    // Nothing when allowed; throws the AwsError of the refusal.
    virtual void require(std::string_view role, std::string_view action,
                         std::string_view resource) const = 0;
};

}  // namespace quoravin::services::invocation
