// CredentialSource: what request authentication reads from the IAM directory: stored sessions,
// long-term user keys and user ARNs. Implementations are owned by the IAM directory, shared by
// reference counting and must be safe to call from many request threads at once.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "services/iam/sessions/role_session.hpp"

namespace quoravin::services::iam::authentication {

// A stored role session (an STS, service, workload, directory or access-grant session), opened.
using StoredSession = sessions::RoleSession;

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
