// The description transform of UpdateTable: billing, throughput, on-demand limits, stream, class,
// deletion protection and encryption of a table, computed from its current description. Pure
// functions over values; safe from any thread. A refusal is the first failing rule's AwsError.
#pragma once

#include <optional>
#include <string>

#include "models/date_time.hpp"
#include "models/dynamodb/requests.hpp"
#include "models/dynamodb/table.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::updates {

// The encryption an update asks for: nothing when SSESpecification is absent, else the key of
// the resolved settings (none when encryption is off).
using RequestedKey = std::optional<std::optional<std::string>>;

// The description after `update` at `now`, with status UPDATING; index and vector index
// changes are left to their own steps.
TableDescription apply(const TableDescription& current, const TableUpdate& update,
                       const RequestedKey& key, Instant now);

}  // namespace quoravin::services::dynamodb::updates
