// SecretReplication: the replication operations (ReplicateSecretToRegions,
// RemoveRegionsFromReplication, StopReplicationToReplica), the replica regions CreateSecret adds
// in its own change, and the live statuses their replies show. The copies themselves are made by
// the replication step of every change of the catalog (replication.hpp). A component of
// SecretsManager, which owns it and the catalog it works on; safe for concurrent calls (its state
// is the catalog's).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "services/engine/component.hpp"
#include "services/secretsmanager/catalog.hpp"
#include "services/secretsmanager/requests.hpp"

namespace quoravin::services::secretsmanager {

class SecretReplication final : engine::Component<SecretCatalog> {
  public:
    using Component::Component;

    // Each answers its reply object, with the statuses it shows read after the change, or
    // throws AwsError.
    nlohmann::json replicate(const std::string& region, const ReplicateSecretToRegions& request);
    nlohmann::json remove(const std::string& region, const RemoveRegionsFromReplication& request);
    nlohmann::json stop(const std::string& region, const StopReplicationToReplica& request);

    // ReplicateSecretToRegions on `change`: the secret `id` names in `region` with `regions`
    // (`force` overwriting a secret of the same name that replicates nothing); answers its
    // replication result.
    nlohmann::json replicate_on(Book::Change& change, const std::string& region,
                                std::string_view id, const ReplicaRegions& regions,
                                const OptionalBool& force) const;
    // `reply` with its "ReplicationStatus" (if any) taken from the live record its "ARN" names.
    nlohmann::json response(const std::string& region, nlohmann::json reply);
};

}  // namespace quoravin::services::secretsmanager
