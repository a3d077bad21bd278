// One replica of a global table as table replies show it. Stateless; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "models/dynamodb/replicas.hpp"

namespace quoravin::routes::dynamodb::encode::replicas {

// RegionName, ReplicaStatus, KMSMasterKeyId, ProvisionedThroughputOverride,
// OnDemandThroughputOverride and ReplicaTableClassSummary; a setting not made is null.
nlohmann::json replica(const models::dynamodb::replicas::ReplicaDescription& replica);

}  // namespace quoravin::routes::dynamodb::encode::replicas
