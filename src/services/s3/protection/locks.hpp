// Locks: the component of the S3 service that changes what protects versions from deletion:
// a bucket's versioning with its MFA Delete, which needs the account root's verified MFA code,
// and the Object Lock retention and legal hold of one version. Its own state is the MFA
// verifier; everything else is the S3 state's, changed in one commit under the bucket's gate
// through the face the state hands it (bucket_changes.hpp).
// Safe from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "services/engine/component.hpp"
#include "services/s3/bucket_changes.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::services::s3::protection {

struct Retention;

class Locks : engine::Component<BucketChanges> {
  public:
    using Component::Component;

    // PutBucketVersioning: the requested status and MFA Delete value (the request body as
    // `versioning::parse` read it), each kept as stored when the body leaves it out, stored as
    // one normalised document. A change that names MFA Delete, or of a bucket with MFA Delete
    // on, needs the account root's verified MFA code (`mfa`, the request's). Throws
    // "NoSuchBucket", the MFA refusals, "InvalidBucketState" or the commit's error; nothing
    // changes then.
    void put_versioning(std::string_view bucket, const versioning::Configuration& requested,
                        const versioning::MfaProof& mfa);
    // Nothing when the request comes from the account root (as the gateway verified it) with an
    // "x-amz-mfa" of a device serial and six digits that the installed verifier accepts.
    // Throws "AccessDenied" "Verified account-root MFA is required" (403), "NotImplemented"
    // (501) without a verifier, or the verifier's refusal.
    void verify_mfa(const versioning::MfaProof& mfa) const;
    // Installs the MFA verifier in place of any earlier one.
    void with_mfa_verifier(std::shared_ptr<const invocation::MfaVerifier> verifier);

    // PutObjectRetention with a retention, and PutObjectLegalHold. Throws "InvalidRequest"
    // (400), "MethodNotAllowed" (405) for a delete marker, "AccessDenied" (403) for a weakened
    // active retention, and the lookup's and the commit's errors.
    void set_protection(std::string_view bucket, const std::string& key,
                        const std::optional<std::string>& version,
                        const std::optional<Retention>& retention, std::optional<bool> legal_hold,
                        bool bypass_governance);
    // PutObjectRetention without one: removes the version's retention. Throws as
    // `set_protection`; an active retention goes only with the bypass, never in "COMPLIANCE".
    void clear_retention(std::string_view bucket, const std::string& key,
                         const std::optional<std::string>& version, bool bypass_governance);

  private:
    mutable std::mutex mfa_mutex_;
    std::shared_ptr<const invocation::MfaVerifier> mfa_;
};

}  // namespace quoravin::services::s3::protection
