// CredentialSource: what request authentication reads from the IAM directory: stored sessions,
// long-term user keys and user ARNs. Implementations are owned by the IAM directory, shared by
// reference counting and must be safe to call from many request threads at once.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "services/iam/authentication/signature/primitives.hpp"

namespace quoravin::services::iam::authentication {

// A stored STS role session or S3 Express directory session, decrypted.
struct StoredSession {
    std::string secret;
    std::string token;
    signature::Instant expires;
    std::string arn;
    std::optional<nlohmann::json> directory_binding;  // present for directory sessions

    // Refuses a presented token (absent counts as empty) that differs from `token`, compared in
    // constant time, then a session whose expiry is not after `now`.
    void verify_token(const std::optional<std::string>& presented, signature::Instant now) const;
};

// A long-term access key of an IAM user, decrypted.
struct StoredAccessKey {
    std::string user_name;
    std::string status;  // "Active" or "Inactive"
    std::string secret;
};

class CredentialSource {
  public:
    virtual ~CredentialSource() = default;
    // The session stored under the key; nothing when there is none. May throw AwsError.
    virtual std::optional<StoredSession> session(std::string_view access_key_id) const = 0;
    // The user key stored under the key; nothing for an unknown key. May throw AwsError.
    virtual std::optional<StoredAccessKey> access_key(std::string_view access_key_id) const = 0;
    // The "arn" text of the user's record (empty when it has none); a missing user throws.
    virtual std::string user_arn(std::string_view user_name) const = 0;
};

}  // namespace quoravin::services::iam::authentication
