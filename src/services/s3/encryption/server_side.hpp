// ServerSideEncryption: the component of the S3 service that holds server-side encryption: how a
// new version's body is protected, how a stored one is opened, its move under another KMS key,
// and the KMS key provider. Its own state is the provider, under its own lock, and the bucket
// defaults read from the stored texts; the versions are the S3 state's, read through the
// components and changed under its gates through the face the state hands it
// (stored_changes.hpp). Safe to use from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "models/s3/records.hpp"
#include "services/engine/component.hpp"
#include "services/s3/encryption/configuration.hpp"
#include "services/s3/encryption/context.hpp"
#include "services/s3/forward.hpp"
#include "services/s3/stored_changes.hpp"

namespace quoravin::services::s3::encryption {

class ServerSideEncryption : engine::Component<S3Components> {
  public:
    // Reads the buckets through `s3` and changes them through `changes`, both the state's.
    ServerSideEncryption(S3Components& s3, StoredChanges& changes)
        : Component(s3), changes_(changes) {}

    // ---- Settling and opening bodies, the key provider (encryption/settle.cpp).

    // Settles the protection of a new version from `headers` (the request headers the version
    // will keep, edited in place: the customer key and the encryption-context header are
    // removed, the bucket default's headers inserted) and the bucket's default: none (stored
    // as it comes, or sealed by the store itself under SSE-S3), or the context of SSE-C, SSE-KMS
    // or dual-layer SSE-KMS, whose data keys KMS makes for `caller`. Throws the refusals of
    // encryption/settle.cpp ("NotImplemented" 501, "InvalidRequest" 400, "KMSUnavailable" 503)
    // and KMS's own unchanged; the caller then discards the write.
    std::optional<EncryptionContext> encryption_write(std::string_view bucket,
                                                      models::s3::Headers& headers,
                                                      const models::caller::Caller& caller) const;
    // The context that opens the stored body of `object`, none when it carries no envelope,
    // from the read's "x-amz-server-side-encryption…" headers (the customer key of SSE-C) and,
    // for KMS, the data keys KMS unwraps for `caller`. Throws "InvalidRequest" (400) for
    // encryption headers a read does not take, "AccessDenied" (403) "Incorrect customer key",
    // the customer key's refusals, "InternalFailure" "Encrypted object authentication failed"
    // for a damaged envelope and KMS's errors unchanged.
    std::optional<EncryptionContext> encryption_read(const models::s3::Object& object,
                                                     const models::s3::Headers& request_headers,
                                                     const models::caller::Caller& caller) const;
    // UpdateObjectEncryption (encryption/update.cpp): the version put under the same-account
    // KMS key `key_arn` in place, for `caller`, under the bucket's gate: an SSE-KMS body keeps
    // its blob and gets its data key wrapped again, an SSE-S3 body is copied into a new SSE-KMS
    // blob. ETag, size, times, version id, tags and Object Lock fields stay. Throws
    // "InvalidRequest" (400), "NotImplemented" (501), "AccessDenied" (403) for a locked version,
    // "InternalFailure" "Encrypted object authentication failed", and the lookup's, KMS's, the
    // store's and the commit's errors; nothing changes then.
    void update_object_encryption(std::string_view bucket, const std::string& key,
                                  const std::optional<std::string>& version,
                                  const std::string& key_arn, const models::caller::Caller& caller);
    // Installs the KMS key provider, dropping any earlier one.
    void set_encryption_provider(std::shared_ptr<invocation::KeyProvider> provider);
    // The installed provider. Throws "KMSUnavailable" (503) "Local KMS provider unavailable".
    std::shared_ptr<invocation::KeyProvider> key_provider() const;

  private:
    S3Components& s3() const { return state_; }

    StoredChanges& changes_;

    // The KMS key provider; the lock is held only to copy or replace the handle.
    mutable std::mutex provider_mutex_;
    std::shared_ptr<invocation::KeyProvider> provider_;
    // The bucket defaults of the stored "encryption" texts, each read once.
    Defaults defaults_;
};

}  // namespace quoravin::services::s3::encryption
