// A bucket's versioning document ("versioning" setting): its reader and the rules read from it.
// Pure functions over document bytes: safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/s3/records.hpp"
#include "services/invocation/mfa_verifier.hpp"

namespace quoravin::services::s3::versioning {

// What a `VersioningConfiguration` document says; at least one member is present in a request.
struct Configuration {
    std::optional<std::string> status;      // "Enabled" or "Suspended"
    std::optional<std::string> mfa_delete;  // "Enabled" or "Disabled"
    bool operator==(const Configuration&) const = default;
};

// The device serial and the code of an "x-amz-mfa" value.
struct MfaCode {
    std::string serial;
    std::string code;
};

// What a request offers as the account root's MFA: the caller's ARN as the gateway verified it
// (none without one) and its "x-amz-mfa" value as `mfa_code` read it (none without one).
struct MfaProof {
    std::optional<std::string> caller;
    std::optional<MfaCode> code;
};

// "InvalidBucketState" "MFA Delete cannot be combined with lifecycle configuration" (400).
models::error::AwsError lifecycle_with_mfa();

// The serial and the code of an "x-amz-mfa" value: exactly two words, the second six ASCII
// digits; none for anything else.
std::optional<MfaCode> mfa_code(std::string_view value);

// The versioning document `put_versioning` stores: a `VersioningConfiguration` in the S3
// namespace holding `Status`, then `MfaDelete`, each only when present; no declaration, no white
// space.
std::string document(const Configuration& configuration);

// Reads a versioning document. Throws "MalformedXML" "Invalid versioning configuration" (400)
// for anything but a `VersioningConfiguration` root holding at most one `Status` and one
// `MfaDelete`, each with an accepted text and nothing else.
Configuration parse(std::string_view document);

// The versioning state of a bucket whose stored "versioning" document is `document` (nothing
// when the bucket has none): the `Status` the document names, or nothing (never versioned) when
// it is absent or unreadable.
std::optional<std::string> status(const std::optional<std::string_view>& document);

// True when the stored document's root has a child `MfaDelete` with the text "Enabled". Never
// fails: an unreadable document means false.
bool mfa_enabled(const std::optional<std::string_view>& document);
bool mfa_enabled(const models::s3::Bucket& bucket);

// The bucket for which the current thread's request proved the account root's MFA code; empty
// outside such a request. Only `Scope` changes it.
const std::optional<std::string>& authorized();

// Marks the current thread as MFA-authorized for `bucket` while it lives, then restores what the
// mark was before, however the scope ends. Per thread: the guarded work must stay on it.
class Scope {
  public:
    explicit Scope(std::string bucket);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

  private:
    std::optional<std::string> previous_;
};

// Nothing when `bucket` has no MFA Delete, or the thread is authorized for exactly its name;
// otherwise "AccessDenied" "Verified account-root MFA is required" (403).
void permanent_delete_allowed(const models::s3::Bucket& bucket);

}  // namespace quoravin::services::s3::versioning
