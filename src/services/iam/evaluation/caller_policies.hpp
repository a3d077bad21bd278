// The policies that govern a verified caller: what the endpoint authorization decision, session
// issue and the KMS key authorizer evaluate a caller's request against. A free function over the
// shared IAM directory, reading its catalog once; safe from any thread.
#pragma once

#include <string>

#include "models/caller_authority.hpp"
#include "services/iam/evaluation/principal.hpp"

namespace quoravin::services::iam::directory {
class IamComponents;
}

namespace quoravin::services::iam::evaluation::principal {

using models::caller_authority::VerifiedIdentity;

// The policies that govern the caller, whose policies `policy_arn` names
// (`Sessions::identity_policy_arn`): the account root's allow-all, else the identity policies and
// boundary the IAM catalog holds. Throws the catalog's AwsError (an entity that does not exist).
PrincipalPolicies principal_policies(const directory::IamComponents& iam,
                                     const VerifiedIdentity& identity,
                                     const std::string& policy_arn);

}  // namespace quoravin::services::iam::evaluation::principal
