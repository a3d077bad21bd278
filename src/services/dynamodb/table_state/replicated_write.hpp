// ReplicatedWrite: one item change on its way from a global table's member to another (or from a
// settled member into a new replica's backfill), and the rule that decides whether a member
// takes it. The item is the shared stored item itself, never a copy. A plain value; safe to
// share read-only between threads.
#pragma once

#include <optional>

#include "models/dynamodb/stored_item.hpp"
#include "models/dynamodb/value.hpp"
#include "models/dynamodb/records.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::replicas::replication {

struct ReplicatedWrite {
    // The item after the write; null for a deletion.
    StoredItemPtr item;
    // Set on every change a member sends; in backfill contents, set when the source recorded
    // one for the item.
    std::optional<WriteVersion> version;
    PrimaryKey key;
};

// Whether a member that has recorded `have` for the write's key takes the write: with nothing
// recorded, always; otherwise only a versioned write newer than `have`.
inline bool takes(const std::optional<WriteVersion>& have, const ReplicatedWrite& write) {
    if (!have) return true;
    return write.version && *write.version > *have;
}

}  // namespace quoravin::services::dynamodb::replicas::replication
