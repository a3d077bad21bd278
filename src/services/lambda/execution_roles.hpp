// ExecutionRoles: the execution roles of Lambda functions: the admission of a role, the
// environment names reserved while credentials are handed out, the credentials each
// invocation's container receives and their revocation. Without a credential source (set on
// the service) every step passes. Part of the service (components.hpp); safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "services/engine/component.hpp"
#include "services/lambda/state.hpp"

namespace quoravin::services::lambda {

class ExecutionRoles : engine::Component<LambdaState> {
  public:
    using Component::Component;

    // The target with the execution role's credentials and the endpoint in its environment, and
    // a revision that changes with each new lease; without a credential source it passes
    // unchanged. Throws credentials::assumption_failure when the role is refused, and the
    // not-found error when the version vanished before credentials were issued.
    pool::RuntimeTarget credentialed(const LambdaFunction& function,
                                     pool::RuntimeTarget target) const;
    // The role's unique id to store with the configuration; none without a credential source.
    // Throws credentials::admission_failure when the role is missing or does not trust Lambda.
    std::optional<std::string> admit_role(std::string_view role) const;
    // Refuses variables the invocation path sets itself, only while credentials are handed out.
    void check_reserved(const std::map<std::string, std::string>& variables) const;
    // Ends the credential leases of a deleted function (of one version, when given) and revokes
    // their unexpired keys. Runs after the catalog change, also when releasing the code failed.
    void revoke_leases(const std::string& function_arn,
                       const std::optional<std::string>& version) const;
};

}  // namespace quoravin::services::lambda
