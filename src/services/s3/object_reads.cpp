// Reads of object versions. `metadata` reads the published bucket record and takes no gate, so a
// read never waits behind a commit's catalog transaction; nor do the body readers, which open
// the blob of the record they looked up (see `open_current`) and, for a body sealed under an
// encryption context, decrypt it one block at a time as it is read.
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/stored_encryption/encryption.hpp"
#include "services/s3/encryption/server_side.hpp"
#include "services/s3/encryption/service_caller.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/state.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;

namespace {

// A body sealed under an encryption envelope opens only through its context, which the plain
// reader does not hold.
void refuse_envelope(const models::s3::Object& record) {
    if (record.headers.contains(std::string(encryption::envelope_header))) {
        throw AwsError("AccessDenied", "Encrypted object requires an authorized encryption context",
                       403);
    }
}

void check_blob(const models::s3::Object& record, std::string_view expected_blob) {
    if (record.blob != expected_blob) {
        throw AwsError("OperationAborted", "Object changed during read", 409);
    }
}

// Opens what `open` makes of the record `lookup` finds, without the bucket gate. Blobs are
// never rewritten, and a commit publishes its new record before it purges a blob the old one
// named, so an opened blob holds what its record says. When opening fails, the record may have
// been replaced and its blob purged since the lookup: the lookup runs once more, and a changed
// record answers as it does; an unchanged one keeps the failure.
template <class Lookup, class Open>
auto open_current(Lookup&& lookup, Open&& open) {
    const ObjectPtr record = lookup();
    try {
        return open(record);
    } catch (const AwsError&) {
        const ObjectPtr again = lookup();
        if (again == record) throw;
        return open(again);
    }
}

}  // namespace

ObjectPtr ObjectVersions::metadata(std::string_view bucket_name, const std::string& key,
                                   const std::optional<std::string>& version) const {
    const BucketPtr record = state_.bucket(bucket_name);
    return objects::select(*record, key, version);
}

StoredObject ObjectVersions::fetch_version(std::string_view bucket, const std::string& key,
                                           const std::optional<std::string>& version) {
    const auto caller = encryption::service_caller();
    ObjectPtr record;
    std::string body = open_current([&] { return metadata(bucket, key, version); },
                                    [&](const ObjectPtr& found) {
                                        state_.archive().check_object_read(*found);
                                        record = found;
                                        const auto context =
                                            state_.encryption().encryption_read(*found, {}, caller);
                                        if (!context) return state_.blob_store_->get(found->blob);
                                        return context->get_range(*state_.blob_store_, found->blob,
                                                                  found->size, 0, found->size);
                                    });
    return {std::move(record), std::move(body)};
}

std::unique_ptr<clients::objects::ByteReader> ObjectVersions::open_object_reader(
    std::string_view bucket, const std::string& key, const std::optional<std::string>& version,
    std::uint64_t start, std::uint64_t end, std::string_view expected_blob) {
    return open_current([&] { return metadata(bucket, key, version); },
                        [&](const ObjectPtr& record) {
                            state_.archive().check_object_read(*record);
                            check_blob(*record, expected_blob);
                            refuse_envelope(*record);
                            return state_.open_plain(*record, start, end);
                        });
}

std::unique_ptr<clients::objects::ByteReader> ObjectVersions::open_object_reader_encrypted(
    std::string_view bucket, const std::string& key, const std::optional<std::string>& version,
    std::uint64_t start, std::uint64_t end, std::string_view expected_blob,
    const Headers& request_headers, const models::caller::Caller& caller) {
    return open_current(
        [&] { return metadata(bucket, key, version); },
        [&](const ObjectPtr& record) {
            state_.archive().check_object_read(*record);
            check_blob(*record, expected_blob);
            const auto context =
                state_.encryption().encryption_read(*record, request_headers, caller);
            if (!context) return state_.open_plain(*record, start, end);
            return context->open_reader(state_.blob_store_, record->blob, record->size, start, end);
        });
}

std::unique_ptr<clients::objects::ByteReader> ObjectVersions::open_object_reader_settled(
    std::string_view bucket, const std::string& key, const std::optional<std::string>& version,
    std::uint64_t start, std::uint64_t end, std::string_view expected_blob,
    const std::optional<encryption::EncryptionContext>& settled) {
    return open_current([&] { return metadata(bucket, key, version); },
                        [&](const ObjectPtr& record) {
                            state_.archive().check_object_read(*record);
                            check_blob(*record, expected_blob);
                            // The context was settled for the record that names this blob.
                            if (!settled) {
                                refuse_envelope(*record);
                                return state_.open_plain(*record, start, end);
                            }
                            return settled->open_reader(state_.blob_store_, record->blob,
                                                        record->size, start, end);
                        });
}

std::unique_ptr<clients::objects::ByteReader> S3State::open_plain(const models::s3::Object& record,
                                                                  std::uint64_t start,
                                                                  std::uint64_t end) const {
    // The record knows the blob's length: the store need not read it.
    return blob_store_->open_sized_reader(record.blob, encryption::physical_size(record), start,
                                          end);
}

}  // namespace quoravin::services::s3
