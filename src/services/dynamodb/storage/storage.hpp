// Storage: a table's items, in a Shelf keyed inside each partition by the optional sort value (a
// missing sort value first; a table without a sort key holds one item per partition). The
// operations take the item's PrimaryKey. A plain value without a lock of its own: the table's
// state lock guards it. Copies share the items (the recovery journal keeps copies as its base).
#pragma once

#include <optional>

#include "models/dynamodb/value.hpp"
#include "services/dynamodb/shelf/shelf.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::storage {

using SortValue = std::optional<KeyValue>;

class Storage : public shelf::Shelf<SortValue> {
  public:
    using Shelf::find;
    using Shelf::insert;
    using Shelf::place;
    using Shelf::remove;

    // As Shelf::place; borrows the key, which must outlive the placement.
    Placement place(const PrimaryKey& key, StoredItemPtr item) const {
        return place(key.hash, key.range, std::move(item));
    }
    // Returns the item stored under the key before, or null.
    StoredItemPtr insert(const PrimaryKey& key, StoredItemPtr item) {
        return insert(key.hash, key.range, std::move(item));
    }
    // Returns the removed item, or null.
    StoredItemPtr remove(const PrimaryKey& key) { return remove(key.hash, key.range); }
    // The item stored under the key, or null.
    StoredItemPtr find(const PrimaryKey& key) const { return find(key.hash, key.range); }
};

}  // namespace quoravin::services::dynamodb::storage
