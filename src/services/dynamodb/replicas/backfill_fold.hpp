// The backfill of a new replica, folded: the contents of its settled sources, joined in region
// order, reduced to one write per key, so the replica applies each key once and ends with the
// same items and versions as applying every source's write in turn. Stateless; safe from any
// thread.
#pragma once

#include <vector>

#include "services/dynamodb/table_state/replicated_write.hpp"

namespace quoravin::services::dynamodb::replicas {

using replication::ReplicatedWrite;

// `sources` in region order, each with distinct keys. Several sources fold into key order; one
// source is its own answer. Per key,
// a later write replaces the one kept when applying both in turn would end with it: the kept
// write is unversioned, or the later one carries a newer version.
std::vector<ReplicatedWrite> fold_backfill(std::vector<std::vector<ReplicatedWrite>> sources);

}  // namespace quoravin::services::dynamodb::replicas
