// The account root's credentials and MFA device as the environment names them, which the IAM
// factory (below) installs in the directory it builds over the catalog "iam". Read
// once, at start.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "main/factory.hpp"
#include "services/iam/identity.hpp"

namespace quoravin {

// The directory over the catalog "iam"; keeps services::iam::directory::Iam.
BuiltService iam(Build& build);

struct Foundation;
class Catalogs;

namespace services::iam::directory {
class Iam;
}

// QUORAVIN_IAM_ROOT_ACCESS_KEY_ID and QUORAVIN_IAM_ROOT_SECRET_ACCESS_KEY: none when neither is
// set; both when both are set, valid UTF-8 and non-empty. Throws Failure for anything else.
std::optional<services::iam::authentication::RootCredentials> root_credentials_from_environment();

// The account root's MFA device as the environment names it. Holds the seed: never log it.
struct RootMfaBootstrap {
    std::string serial;
    std::string seed;
};

// QUORAVIN_IAM_ROOT_MFA_SERIAL and QUORAVIN_IAM_ROOT_MFA_BASE32_SEED: none when neither is set;
// both when both are set, valid UTF-8 and non-empty. Throws Failure for anything else, naming
// neither value.
std::optional<RootMfaBootstrap> root_mfa_from_environment();


}  // namespace quoravin
