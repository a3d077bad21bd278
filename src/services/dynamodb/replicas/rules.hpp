// The checks a ReplicaUpdates request of UpdateTable passes before anything changes: those of
// the request alone, and those against the table's current state and its replica group. They only
// read. Stateless; safe from any thread (`against` under the caller's table lock).
#pragma once

#include "models/dynamodb/requests.hpp"
#include "models/region.hpp"
#include "services/dynamodb/table_state/table_state.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::replicas::rules {

// Parameter refusal "The region '{region}' is not enabled on this installation" for a region the
// installation does not serve.
void configured(const Region& region, const RegionCatalog& regions);
// In order: other table changes beside the replica updates; a consistency without a Create; per
// entry its region served, not the table's own, not named twice. The first failure is thrown.
void request(const TableUpdate& update, const Region& table_region, const RegionCatalog& regions);
// In order: the table ACTIVE; a version 2017.11.29 group refused, and a consistency for a table
// that already has replicas; a NEW_AND_OLD_IMAGES stream for a Create; per entry the member it
// needs (or must not have) and the billing mode's overrides. The first failure is thrown.
void against(const table_state::TableState& table, const TableUpdate& update);
// A stream disabled on a member of a version 2019.11.21 global table that has other members is
// refused: the replication reads it. Under the caller's table lock.
void stream_kept(const table_state::TableState& table, const TableUpdate& update);

}  // namespace quoravin::services::dynamodb::replicas::rules
