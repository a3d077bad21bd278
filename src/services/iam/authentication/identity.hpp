// The caller a verified signature proves, and the account-root key pair. Plain values, copied
// freely and safe to share between threads. RootCredentials holds a secret: never log it.
#pragma once

#include <string>

namespace quoravin::services::iam::authentication {

struct VerifiedIdentity {
    std::string user_name;      // IAM user (or directory session user); empty for root and roles
    std::string arn;            // the caller ARN
    std::string access_key_id;  // from the request's credential

    bool operator==(const VerifiedIdentity&) const = default;
};

struct RootCredentials {
    std::string access_key_id;
    std::string secret_access_key;
};

}  // namespace quoravin::services::iam::authentication
