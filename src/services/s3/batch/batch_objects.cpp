/*
 * Passes the reads, writes, receipted changes and role checks of batch jobs on to the S3 service.
 * Each call first turns the weak reference into an owning one through live(), which keeps the
 * service alive until the call returns or throws "NoSuchBucket" if it is gone. Copies and metadata
 * changes go to the functions that store a receipt, while a plain put goes straight to the objects
 * and leaves none.
 */
#include "services/s3/batch/batch_objects.hpp"

#include <utility>

#include "clients/objects/object_store.hpp"
#include "models/error.hpp"
#include "services/s3/batch/batch_changes.hpp"
#include "services/s3/components.hpp"
#include "services/s3/delivery/mutation.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/role_authorizer/service_principals.hpp"

namespace quoravin::services::s3::batch {

using models::error::AwsError;

// The principal is fixed here, so each role this object judges is judged for Batch Operations.
S3BatchObjects::S3BatchObjects(std::weak_ptr<S3Components> s3, invocation::ServiceRolesHandle iam)
    : s3_(std::move(s3)),
      judge_(std::move(iam), std::string(role_authorizer::kBatchOperationsPrincipal)) {}

std::shared_ptr<S3Components> S3BatchObjects::live() const {
    // One lock() both tests and takes ownership, so the service cannot vanish between the check
    // and its use.
    auto s3 = s3_.lock();
    if (!s3) throw AwsError("NoSuchBucket", "The specified bucket does not exist", 404);
    return s3;
}

models::s3::BucketPtr S3BatchObjects::bucket(std::string_view name) const {
    return live()->bucket(name);
}

std::vector<models::s3::BucketPtr> S3BatchObjects::buckets() const { return live()->buckets(); }

models::s3::ObjectPtr S3BatchObjects::metadata(std::string_view bucket, const std::string& key,
                                               const std::optional<std::string>& version) const {
    return live()->objects().metadata(bucket, key, version);
}

std::unique_ptr<clients::objects::ByteReader> S3BatchObjects::open(
    std::string_view bucket, const std::string& key, const std::optional<std::string>& version,
    const models::s3::Object& record, const models::caller::Caller& caller) const {
    // The range runs from 0 to the record's size and the blob is the record's own, so the `record`
    // the caller read earlier decides what is asked for, not a new lookup here.
    return live()->objects().open_object_reader_encrypted(bucket, key, version, 0, record.size,
                                                          record.blob, {}, caller);
}

void S3BatchObjects::put(std::string_view bucket, const std::string& key, std::string_view body,
                         models::s3::Headers headers) const {
    // Without a receipt id a repeated call puts the object again; the empty last argument means it
    // gets no tags.
    live()->objects().put_object(bucket, key, body, std::move(headers), {});
}

bool S3BatchObjects::has_receipt(std::string_view bucket, std::string_view receipt_id) const {
    // The temporary that live() returns lasts to the end of the full expression, so the reference
    // stays valid for the whole call.
    return batch_receipt(*live(), bucket, receipt_id);
}

void S3BatchObjects::copy(std::string_view bucket, const std::string& key, std::string_view body,
                          const models::s3::Object& source, const models::caller::Caller& caller,
                          std::string_view receipt_id, std::string_view event) const {
    // Held in a local because the lambda below uses the service by reference.
    const auto s3 = live();
    // With an empty `event` the copy is reported under whatever mutation context the thread
    // already has. Otherwise, as with "ObjectCreated:Copy", that event and the caller's ARN are
    // the context for this copy.
    if (event.empty()) return batch_copy(*s3, bucket, key, body, source, caller, receipt_id);
    delivery::with_mutation(std::string(event), caller.arn, [&] {
        batch_copy(*s3, bucket, key, body, source, caller, receipt_id);
    });
}

void S3BatchObjects::change(std::string_view bucket, const std::string& key,
                            const std::optional<std::string>& version,
                            const invocation::MetadataChange& change, std::string_view receipt_id,
                            models::date_time::Instant now) const {
    batch_metadata(*live(), bucket, key, version, change, receipt_id, now);
}

void S3BatchObjects::require_role(std::string_view role, std::string_view action,
                                  std::string_view resource,
                                  const std::optional<std::string>& version) const {
    // live() runs before the judgement, so once the service is gone the error is "NoSuchBucket"
    // even with a null IAM handle.
    judge_.require_s3_mapped_with(*live(), role, action, resource, resource, version, {});
}

}  // namespace quoravin::services::s3::batch
