// What S3 Control's Batch Operations jobs and Storage Lens exports need of S3: bucket records,
// object versions read for a job role, objects written once per receipt id (a change stores its
// receipt in the bucket in the same commit, and a later call with that receipt id changes
// nothing) and the judgement of job roles on S3 resources. S3 implements it
// (services/s3/batch/batch_objects.hpp) and the assembly hands it to S3 Control at start-up; the
// implementation is shared and called from request threads and the batch worker at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/caller.hpp"
#include "models/date_time.hpp"
#include "models/s3/records.hpp"

namespace quoravin::clients::objects {
class ByteReader;
}

namespace quoravin::services::invocation {

// One change of an object version's tags, legal hold or retention.
struct MetadataChange {
    enum class Kind { delete_tags, put_tags, legal_hold, retention };
    Kind kind = Kind::delete_tags;
    std::vector<models::s3::Tag> tags;  // put_tags
    bool hold = false;                  // legal_hold: on
    std::string retain_until;           // retention: the RFC 3339 text (any offset)
    std::string mode;                   // retention: the mode, kept as written
};

class BatchObjects {
  public:
    virtual ~BatchObjects() = default;

    // The bucket's record. Throws "NoSuchBucket" (404).
    virtual models::s3::BucketPtr bucket(std::string_view name) const = 0;
    // Every bucket, in byte order of the names.
    virtual std::vector<models::s3::BucketPtr> buckets() const = 0;
    // The installed record of the version (the current one without `version`). Throws
    // "NoSuchBucket", "NoSuchKey", "NoSuchVersion" (404) or "MethodNotAllowed" (405).
    virtual models::s3::ObjectPtr metadata(std::string_view bucket, const std::string& key,
                                           const std::optional<std::string>& version) const = 0;
    // A stream of the whole plaintext of the version `record` (as `metadata` gave it), with
    // `caller` as the KMS caller. Throws as `metadata`, "OperationAborted" (409) when the
    // version changed, and the decryption's refusals; the stream's reads throw the store's.
    virtual std::unique_ptr<clients::objects::ByteReader> open(
        std::string_view bucket, const std::string& key, const std::optional<std::string>& version,
        const models::s3::Object& record, const models::caller::Caller& caller) const = 0;
    // Stores `body` under `key` as a new object with `headers` and no tags. Throws the write's
    // AwsError.
    virtual void put(std::string_view bucket, const std::string& key, std::string_view body,
                     models::s3::Headers headers) const = 0;

    // Whether the bucket holds the receipt of `receipt_id`. Throws "NoSuchBucket".
    virtual bool has_receipt(std::string_view bucket, std::string_view receipt_id) const = 0;
    // Stores `body` under `key` as a new object (filed by the bucket's versioning, its default
    // retention applied) with the headers of `source` but for the internal ("x-quoravin-") and
    // the server-side-encryption ones, and its tags; encrypted as the bucket's default says,
    // with `caller` as the caller of any KMS use; once per receipt id. The change is reported to
    // notifications as the event `event` by `caller` when `event` is not empty, else with this
    // thread's mutation context. Throws the bucket's, the encryption's, the quota's, the store's
    // and the commit's AwsError.
    virtual void copy(std::string_view bucket, const std::string& key, std::string_view body,
                      const models::s3::Object& source, const models::caller::Caller& caller,
                      std::string_view receipt_id, std::string_view event) const = 0;
    // Applies `change` to the version `version` names (the current object without one) of
    // `key`, once per receipt id. Throws "NoSuchBucket", "NoSuchKey" (404) "Object does not
    // exist" for a missing version or a delete marker, "InvalidRequest" (400) "Object Lock is
    // not enabled" for a hold or retention on a bucket without Object Lock, "InvalidRequest"
    // (400) "Invalid date", "AccessDenied" (403) "Access denied" for a retention date not after
    // `now`, one that shortens a retention in force or a mode that gives up COMPLIANCE in force,
    // and the commit's error.
    virtual void change(std::string_view bucket, const std::string& key,
                        const std::optional<std::string>& version, const MetadataChange& change,
                        std::string_view receipt_id, models::date_time::Instant now) const = 0;

    // Nothing when the job role `role` trusts the S3 Batch Operations principal and may perform
    // `action` on `resource` (with the version id `version`, if any), under the bucket policy
    // for an S3 resource, as S3 judges service roles. Throws "AccessDenied" (403) and the
    // judgement's errors.
    virtual void require_role(std::string_view role, std::string_view action,
                              std::string_view resource,
                              const std::optional<std::string>& version) const = 0;
};

}  // namespace quoravin::services::invocation
