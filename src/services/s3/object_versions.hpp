// ObjectVersions: the component of the S3 service that reads, writes and deletes the versions
// of objects, and checks an upload's Object Lock and storage class headers against its bucket.
// The versions live in the bucket records of the S3 object; a write's body passes under no
// gate, and its version then waits for the bucket's next combined commit (the S3 object's
// commit path). Keeps no state of its own; safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/s3/records.hpp"
#include "services/engine/component.hpp"
#include "services/s3/objects.hpp"
#include "services/s3/streaming.hpp"

namespace quoravin::models::caller {
struct Caller;
}

namespace quoravin::services::s3 {

class S3State;

namespace encryption {
struct EncryptionContext;
}

class ObjectVersions : engine::Component<S3State> {
  public:
    using Headers = models::s3::Headers;
    using ObjectPtr = models::s3::ObjectPtr;
    using StoredObject = objects::StoredObject;
    using Tag = models::s3::Tag;
    using VersionCondition = objects::VersionCondition;

    using Component::Component;

    // Writes (object_writes.cpp). The body passes under no gate; the versions
    // then wait for their bucket's next combined commit, writers of one key as well, each
    // checked there against the versions filed before it.

    // The streamed write of one version: admission checks, reservation, the body through a
    // `CheckedReader` of `length` bytes into the blob store (sealed under `encryption` when it
    // is given, as `encryption_write` settled it for these headers), the conditions checked
    // again, then publication and commit. `headers` are the stored headers as the route
    // selected them. Returns the published record (its version id set where the bucket is
    // versioned). Throws "EntityTooLarge" (413) above 5 GiB, the bucket's, the upload rules',
    // the conditions', the quota's, the reader's ("IncompleteBody", "BadDigest",
    // "SignatureDoesNotMatch") and the commit's errors; before the commit a failure leaves no
    // blob and no reservation behind, a failed save keeps the blob for the next start's
    // reconciliation.
    ObjectPtr put_reader_context(std::string_view bucket, const std::string& key,
                                 std::uint64_t length, clients::objects::ByteReader& reader,
                                 Headers headers, std::vector<Tag> tags,
                                 const std::optional<std::string>& if_match,
                                 const std::optional<std::string>& if_none_match,
                                 const streaming::Checksums& checksums,
                                 const std::optional<std::string>& payload_hash,
                                 const std::optional<encryption::EncryptionContext>& encryption);
    // The same write of a body held in memory, for in-process writers, with their version
    // condition checked beside If-Match and If-None-Match ("Current object version changed");
    // its encryption is settled here for `caller` (the bucket's default may ask for KMS).
    ObjectPtr put_conditional_version(std::string_view bucket, const std::string& key,
                                      std::string_view body, Headers headers, std::vector<Tag> tags,
                                      const std::optional<std::string>& if_match,
                                      const std::optional<std::string>& if_none_match,
                                      const VersionCondition& condition,
                                      const models::caller::Caller& caller);
    // `put_conditional_version` without conditions, for the S3 service itself
    // (`encryption::service_caller`).
    ObjectPtr put_object(std::string_view bucket, const std::string& key, std::string_view body,
                         Headers headers, std::vector<Tag> tags);
    // A new version's record for `body` (fresh blob key, MD5 ETag, the clock's time, and
    // "x-amz-server-side-encryption" "AES256" when the store encrypts); stores nothing.
    models::s3::Object make_object(std::string_view body, Headers headers,
                                   std::vector<Tag> tags) const;

    // Reads (object_reads.cpp).

    // The installed record of the version a read addresses. Takes no gate. Throws
    // "NoSuchBucket", "NoSuchKey", "NoSuchVersion" (404) or "MethodNotAllowed" (405).
    ObjectPtr metadata(std::string_view bucket, const std::string& key,
                       const std::optional<std::string>& version) const;
    // The tags of the version a read addresses; with `replacement` they are first replaced by it
    // (the record otherwise unchanged, one bucket commit under the gate) and the new list is
    // returned. Throws as `metadata` and the commit.
    std::vector<Tag> object_version_tags(std::string_view bucket, const std::string& key,
                                         const std::optional<std::string>& version,
                                         std::optional<std::vector<Tag>> replacement);
    // The record and the whole body in the clear, as the S3 service reads it for in-process
    // readers: no customer key, the S3 service principal as the KMS caller
    // (`encryption::service_caller`). Throws as `open_object_reader_encrypted` and the store.
    StoredObject fetch_version(std::string_view bucket, const std::string& key,
                               const std::optional<std::string>& version);
    // A stream of the stored bytes [start, end) of the version, opened without a gate (not read
    // under one): an open stream keeps reading its blob even after the version is replaced.
    // Throws as `metadata`, "OperationAborted" "Object changed during read" (409) when the
    // version's blob is no longer `expected_blob`, "AccessDenied" (403) for a body sealed under
    // an encryption context, "InvalidRange" outside the body.
    std::unique_ptr<clients::objects::ByteReader> open_object_reader(
        std::string_view bucket, const std::string& key, const std::optional<std::string>& version,
        std::uint64_t start, std::uint64_t end, std::string_view expected_blob);
    // The same stream of the plaintext [start, end), decrypted where the version's body is
    // sealed under an encryption context, settled with `encryption_read` from
    // `request_headers` and `caller`. Every read of a version's body takes this road. Throws as
    // `open_object_reader` (but for the 403) and `encryption_read`.
    std::unique_ptr<clients::objects::ByteReader> open_object_reader_encrypted(
        std::string_view bucket, const std::string& key, const std::optional<std::string>& version,
        std::uint64_t start, std::uint64_t end, std::string_view expected_blob,
        const Headers& request_headers, const models::caller::Caller& caller);
    // The same with the context the caller settled already (`encryption_read`) for the record
    // that names `expected_blob`, for a read that checked the keys before it answered.
    std::unique_ptr<clients::objects::ByteReader> open_object_reader_settled(
        std::string_view bucket, const std::string& key, const std::optional<std::string>& version,
        std::uint64_t start, std::uint64_t end, std::string_view expected_blob,
        const std::optional<encryption::EncryptionContext>& settled);

    // Deletion (object_deletion.cpp).

    // The one deletion: without `version` a simple delete (a delete marker under versioning),
    // with it a permanent delete of that version (MFA Delete and Object Lock permitting, the
    // governance retention bypassed only with `bypass_governance`); with `expected_version` the
    // key's current version must still carry it. Gives the marker made, the version removed,
    // or none when nothing matched. Throws "NoSuchBucket", "InvalidBucketState",
    // "PreconditionFailed" (409), "AccessDenied" or the commit's error.
    ObjectPtr delete_version_checked(std::string_view bucket, const std::string& key,
                                     const std::optional<std::string>& version,
                                     bool bypass_governance,
                                     const std::optional<std::string>& expected_version);
    void delete_object(std::string_view bucket, const std::string& key,
                       const std::optional<std::string>& version);

    // The rules of an upload's headers (upload_rules.cpp). Each throws its refusal before
    // anything is stored.
    // Object Lock headers checked against a copy of the bucket at the clock's wall time
    // (`protection::validate_upload`). Throws its refusals and the bucket's.
    void validate_protection_upload(std::string_view bucket, const Headers& headers) const;
    // Storage classes and archive state headers by the bucket's kind: Outposts ("NotImplemented"
    // for KMS, "InvalidStorageClass" "Outposts requires OUTPOSTS storage"), directory
    // ("InvalidArgument" "Invalid directory storage state"), else
    // `archive::validate_upload_headers`.
    void validate_archive_upload(std::string_view bucket, const Headers& headers) const;
    // Fills the class of an Outposts ("OUTPOSTS") or directory ("EXPRESS_ONEZONE") upload that
    // names none, then `validate_archive_upload`.
    void prepare_archive_upload(std::string_view bucket, Headers& headers) const;
};

}  // namespace quoravin::services::s3
