// ResourcePolicies: the resource policies of secrets: ValidateResourcePolicy, GetResourcePolicy,
// PutResourcePolicy and DeleteResourcePolicy. A component of SecretsManager, which owns it and
// the catalog it works on; safe for concurrent calls (its state is the catalog's).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "services/engine/component.hpp"
#include "services/secretsmanager/catalog.hpp"
#include "services/secretsmanager/requests.hpp"

namespace quoravin::services::secretsmanager {

class ResourcePolicies final : engine::Component<SecretCatalog> {
  public:
    using Component::Component;

    // Each answers its reply object or throws AwsError. A policy outside the local subset
    // (validate_policy) does not validate, and is not stored.
    nlohmann::json validate(const ValidateResourcePolicy& request) const;
    nlohmann::json get(const std::string& region, const GetResourcePolicy& request);
    // A policy that lets everyone in is refused with BlockPublicPolicy ("PublicPolicyException"
    // "Policy permits public access"); the refusal of the policy comes after the secret's own.
    nlohmann::json put(const std::string& region, const PutResourcePolicy& request);
    nlohmann::json remove(const std::string& region, const DeleteResourcePolicy& request);
};

}  // namespace quoravin::services::secretsmanager
