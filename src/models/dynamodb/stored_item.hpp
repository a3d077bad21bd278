// An item as a table keeps it: the attribute map and its size, computed once when the item is
// made. Stored items are immutable and shared (StoredItemPtr) by the table's storage, its index
// entries, committed changes, the recovery journal and the outcomes of operations; an update
// stores a new one. Safe to share read-only between threads.
#pragma once

#include <cstdint>
#include <memory>

#include "models/date_time.hpp"
#include "models/dynamodb/value.hpp"

namespace quoravin::models::dynamodb {

struct StoredItem {
    Item item;
    // size::item_bytes of `item`.
    std::uint64_t bytes = 0;

    // The item with its size; the one way to make a stored item.
    static std::shared_ptr<const StoredItem> make(Item item);
};

using StoredItemPtr = std::shared_ptr<const StoredItem>;

// Equal attribute maps (both absent counts as equal); pointers are not compared.
bool same_item(const StoredItemPtr& left, const StoredItemPtr& right);

}  // namespace quoravin::models::dynamodb

namespace quoravin::models::dynamodb::backup {

// The net change of one key over an interval of the recovery journal: the item before the first
// write of the interval and after the last (either absent), and the time of the last.
struct ItemChange {
    StoredItemPtr old_item;
    StoredItemPtr new_item;
    PrimaryKey key;
    date_time::Instant at{};
};

}  // namespace quoravin::models::dynamodb::backup
