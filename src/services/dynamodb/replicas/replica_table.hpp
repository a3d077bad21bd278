// The description of a new replica table: what a Create entry of ReplicaUpdates makes in another
// region from a copy of the source table's description. Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "models/dynamodb/replicas.hpp"
#include "models/dynamodb/table.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::replicas {

// What the service supplies besides the source and the entry.
struct ReplicaTablePlace {
    Region region;
    std::string account;
    // A new table id.
    std::string id;
    // Read once per Create entry.
    models::date_time::Instant now;
    // The KMS key ARN for the region when the source is encrypted; ignored otherwise.
    std::optional<std::string> kms_key_arn;
};

// CREATING, empty, with the source's schema, billing and indexes (CREATING, their counts and
// throughput history cleared), the entry's overrides, no deletion protection and no replica
// view. The stream is set by the caller (a new NEW_AND_OLD_IMAGES stream at `now`).
TableDescription replica_table(const TableDescription& source, const ReplicaMember& entry,
                               const ReplicaTablePlace& place);

}  // namespace quoravin::services::dynamodb::replicas
