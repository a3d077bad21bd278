// The writes of a global table's member: taking a write another member sent, and the contents a
// new replica is filled from. Both work over the table state's own face (its replica link,
// storage and commit); the caller holds the table's lock as each says.
#pragma once

#include <optional>
#include <vector>

#include "models/dynamodb/change.hpp"
#include "services/dynamodb/table_state/replicated_write.hpp"
#include "services/dynamodb/table_state/table_state.hpp"

namespace quoravin::services::dynamodb::table_state {

// Under the exclusive lock: applies a write another member sent, or one of a backfill, when the
// table is linked and the write is newer than the version recorded for its key
// (`replicas::replication::takes`): commits it as a replicated write (not sent on) and then
// records its version. Nothing, when not applied.
std::optional<Change> apply_replicated(TableState& state,
                                       const replicas::replication::ReplicatedWrite& write);

// Under either lock: what a new replica is filled from: every stored item in key order with its
// recorded version (none when none), then a deletion for every recorded version whose key has no
// item.
std::vector<replicas::replication::ReplicatedWrite> replica_contents(const TableState& state);

}  // namespace quoravin::services::dynamodb::table_state
