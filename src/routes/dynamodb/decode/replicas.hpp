// Decoding of the replica members of UpdateTable: ReplicaUpdates and MultiRegionConsistency.
// Failures are thrown as AwsError; violations come back for the caller to gather. Stateless;
// safe from any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "models/dynamodb/replicas.hpp"
#include "routes/dynamodb/decode/input.hpp"
#include "routes/dynamodb/decode/members.hpp"

namespace quoravin::routes::dynamodb::decode::replicas {

using members::Checked;
using models::dynamodb::replicas::MultiRegionConsistency;
using models::dynamodb::replicas::ReplicaAction;

// Empty when the member is missing; an empty list is a violation.
Checked<std::vector<ReplicaAction>> replica_updates(const DynamoInput& input);
Checked<std::optional<MultiRegionConsistency>> consistency(const DynamoInput& input);

}  // namespace quoravin::routes::dynamodb::decode::replicas
