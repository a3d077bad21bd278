// The caller a verified signature proves, and the account-root key pair. Plain values, copied
// freely and safe to share between threads. RootCredentials holds a secret: never log it.
#pragma once

#include <string>

#include "models/caller_authority.hpp"

namespace quoravin::services::iam::authentication {

using models::caller_authority::VerifiedIdentity;

struct RootCredentials {
    std::string access_key_id;
    std::string secret_access_key;
};

}  // namespace quoravin::services::iam::authentication
