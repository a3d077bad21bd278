// Reads of object versions. `metadata` reads the installed bucket record and takes no gate, so a
// read never waits behind a commit's catalog transaction; the body readers hold the bucket gate
// only while they look the version up and open its blob.
#include "services/s3/s3.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;

namespace {

// A body sealed under an encryption envelope opens only through its context, which these plain
// readers do not hold.
void refuse_envelope(const models::s3::Object& record) {
    if (record.headers.contains("x-quoravin-object-encryption")) {
        throw AwsError("AccessDenied", "Encrypted object requires an authorized encryption context",
                       403);
    }
}

}  // namespace

ObjectPtr S3::metadata(std::string_view bucket_name, const std::string& key,
                       const std::optional<std::string>& version) const {
    const BucketPtr record = bucket(bucket_name);
    return objects::select(*record, key, version);
}

StoredObject S3::fetch_version(std::string_view bucket, const std::string& key,
                               const std::optional<std::string>& version) {
    const auto held = gate(bucket);
    std::lock_guard lock(*held);
    ObjectPtr record = metadata(bucket, key, version);
    check_object_read(*record);
    refuse_envelope(*record);
    std::string body = blob_store_->get(record->blob);
    return {std::move(record), std::move(body)};
}

std::unique_ptr<clients::objects::ByteReader> S3::open_object_reader(
    std::string_view bucket, const std::string& key, const std::optional<std::string>& version,
    std::uint64_t start, std::uint64_t end, std::string_view expected_blob) {
    const auto held = gate(bucket);
    std::lock_guard lock(*held);
    const ObjectPtr record = metadata(bucket, key, version);
    check_object_read(*record);
    if (record->blob != expected_blob) {
        throw AwsError("OperationAborted", "Object changed during read", 409);
    }
    refuse_envelope(*record);
    return blob_store_->open_range_reader(record->blob, start, end);
}

}  // namespace quoravin::services::s3
