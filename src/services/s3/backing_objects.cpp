/*
 * Adapts the S3 components to the interface through which a file system reaches its bucket.
 * Lookups and reads forward to the object service. The two writes also run inside a delivery
 * mutation that carries the event name and the acting principal, and both pass on the version the
 * file system believes is current.
 */
#include "services/s3/backing_objects.hpp"

#include "clients/objects/object_store.hpp"
#include "services/s3/components.hpp"
#include "services/s3/delivery/mutation.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/objects.hpp"

namespace quoravin::services::s3 {

S3BackingObjects::S3BackingObjects(std::shared_ptr<S3Components> s3) : s3_(std::move(s3)) {}

models::s3::BucketPtr S3BackingObjects::bucket(std::string_view name) const {
    return s3_->bucket(name);
}

// Only the exact status "Enabled" counts; any other status gives false.
bool S3BackingObjects::versioning_enabled(const models::s3::Bucket& bucket) const {
    return objects::versioning(bucket) == "Enabled";
}

models::s3::ObjectPtr S3BackingObjects::metadata(std::string_view bucket, const std::string& key,
                                                 const std::optional<std::string>& version) const {
    return s3_->objects().metadata(bucket, key, version);
}

// Loads the whole object into memory. Size and blob come from `record`, so it must describe the
// same version that `version` names. The reader is opened outside the try, so a failure to open is
// thrown, while a ReadFailure during reading gives none.
std::optional<std::string> S3BackingObjects::read(std::string_view bucket, const std::string& key,
                                                  const std::optional<std::string>& version,
                                                  const models::s3::Object& record,
                                                  const models::caller::Caller& caller) const {
    auto reader = s3_->objects().open_object_reader_encrypted(bucket, key, version, 0, record.size,
                                                              record.blob, {}, caller);
    std::string bytes(static_cast<std::size_t>(record.size), '\0');
    try {
        // Shrinks the buffer to the bytes actually read, so no zero padding is left at the end.
        bytes.resize(clients::objects::read_fully(*reader, bytes.data(), bytes.size()));
    } catch (const clients::objects::ReadFailure&) {
        return std::nullopt;
    }
    return bytes;
}

models::s3::ObjectPtr S3BackingObjects::put_version(
    std::string_view bucket, const std::string& key, std::string_view body,
    models::s3::Headers headers, const std::optional<std::string>& current_version,
    const models::caller::Caller& caller) const {
    // The condition built from current_version travels with the put, so the comparison belongs to
    // the write and is not a separate lookup beforehand.
    return delivery::with_mutation("ObjectCreated:Put", caller.arn, [&] {
        return s3_->objects().put_conditional_version(
            bucket, key, body, std::move(headers), {}, std::nullopt, std::nullopt,
            objects::VersionCondition::of(current_version), caller);
    });
}

void S3BackingObjects::mark_deleted(std::string_view bucket, const std::string& key,
                                    const std::string& current_version,
                                    const std::string& principal) const {
    // Names no version to delete, which is what makes this a delete marker and not the removal of
    // a stored version; current_version is passed for the check.
    delivery::with_mutation("ObjectRemoved:DeleteMarkerCreated", principal, [&] {
        return s3_->objects().delete_version_checked(bucket, key, std::nullopt, false,
                                                     current_version);
    });
}

}  // namespace quoravin::services::s3
