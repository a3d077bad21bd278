// Uploads: the component of the S3 service that holds multipart uploads: creation, part
// writes, abort and completion. An upload lives in its bucket's record in the S3 state, so every
// change of it is a commit of its bucket under the bucket gate, through the face the state hands
// it (stored_changes.hpp); a part's body is written under its part gate alone. Keeps no state of
// its own; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/s3/records.hpp"
#include "services/engine/component.hpp"
#include "services/s3/forward.hpp"
#include "services/s3/multipart/completion.hpp"
#include "services/s3/stored_changes.hpp"

namespace quoravin::services::s3::multipart {

class Uploads : engine::Component<S3Components> {
  public:
    using Headers = models::s3::Headers;
    using ObjectPtr = models::s3::ObjectPtr;
    using Tag = models::s3::Tag;
    using UploadPtr = models::s3::UploadPtr;

    // Reads the buckets through `s3` and changes them through `changes`, both the state's.
    Uploads(S3Components& s3, StoredChanges& changes) : Component(s3), changes_(changes) {}

    // Stores a new upload of `key` (a random version-4 UUID, the clock's time) with the stored
    // headers (the negotiation entries included) and tags. Throws "NotImplemented" "SSE-C/KMS
    // multipart variants unavailable" (501), the rules of a single upload (ACL, key and tags,
    // Object Lock, storage class), the negotiation's refusal, or the commit's error.
    UploadPtr initiate_upload(std::string_view bucket, const std::string& key, Headers headers,
                              std::vector<Tag> tags);
    // Stores part `number` of the upload from `body` (held in memory), replacing an earlier part
    // of that number, with the negotiated checksum among its headers. Throws "EntityTooLarge"
    // "Part exceeds 5 GiB" (400), "InvalidArgument" "Invalid part number" (400), "NoSuchUpload"
    // (404), the quota's, the store's or the commit's error; nothing stays behind on failure.
    ObjectPtr upload_part(std::string_view bucket, const std::string& key,
                          const std::string& upload_id, std::uint16_t number,
                          std::string_view body);
    // The installed upload record. Throws "NoSuchBucket" or "NoSuchUpload" (404) when it is
    // missing or belongs to another key.
    UploadPtr upload(std::string_view bucket, const std::string& key,
                     const std::string& upload_id) const;
    // Removes the upload and purges its part blobs. Throws as `upload` and the commit.
    void abort_upload(std::string_view bucket, const std::string& key,
                      const std::string& upload_id);
    // Composes the named parts into a new version of `key`, with the composite ETag and the
    // negotiated object checksum, publishes it and removes the upload in one commit, all under
    // the bucket gate. Every refusal leaves the upload and its parts as they were. Returns the
    // published record.
    ObjectPtr complete_upload_checked(std::string_view bucket, const std::string& key,
                                      const std::string& upload_id,
                                      const Completion& completion);
    // The base64 CRC-32 ("CRC32") or CRC-64/NVME (anything else) of a whole blob of `size`
    // bytes, read in 1 MiB ranges. Throws the store's error.
    std::string full_checksum(std::string_view algorithm, std::string_view blob,
                              std::uint64_t size);

  private:
    StoredChanges& changes_;
};

}  // namespace quoravin::services::s3::multipart
