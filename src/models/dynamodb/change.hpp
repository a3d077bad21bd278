// Change: what one commit did to one key of a table, as the secondary indexes, the recovery
// journal and the reply of the write see it. The items are the shared stored items themselves,
// never copies. A plain value; safe to share read-only between threads.
#pragma once

#include <optional>

#include "models/dynamodb/records.hpp"
#include "models/dynamodb/stored_item.hpp"

namespace quoravin::models::dynamodb {

struct Change {
    // The item stored under the key before the commit, or null.
    StoredItemPtr old_item;
    // The item stored after it; null for a deletion.
    StoredItemPtr new_item;
    PrimaryKey key;
    // A user request or a time-to-live deletion; nothing for a write replicated from another
    // region.
    std::optional<ttl::WriteOrigin> origin;

    // Whether the commit altered what is stored: an item appeared, disappeared or differs.
    bool effective() const {
        if (!old_item) return static_cast<bool>(new_item);
        return !new_item || !same_item(old_item, new_item);
    }
};

}  // namespace quoravin::models::dynamodb
