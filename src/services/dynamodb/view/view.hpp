// Item views: one interface over a table's items and a secondary index's entries, so that Query
// and Scan never know which of the two they walk. A view borrows one table's state and must be
// used and dropped while the caller holds that table's lock; the sequences it hands out are lazy
// and borrow the same storage. They yield the stored items themselves (shared, never copied).
// `detached` gives what a reply needs of the view once the lock is released.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "models/dynamodb/capacity.hpp"
#include "models/dynamodb/key.hpp"
#include "models/dynamodb/reads.hpp"
#include "models/dynamodb/value.hpp"
#include "services/dynamodb/expression/key_condition.hpp"
#include "services/dynamodb/index_store/index_store.hpp"
#include "services/dynamodb/paging/paging.hpp"
#include "services/dynamodb/reads/reads.hpp"
#include "services/dynamodb/storage/storage.hpp"
#include "services/dynamodb/table_state/table_state.hpp"
#include "services/dynamodb/view/bounds.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::view {

using expression::key_condition::SortCondition;
using models::dynamodb::reads::Segment;
using paging::Sequence;

// A decoded ExclusiveStartKey: the partition value and the key inside the partition (the sort
// value; for an index the index sort value and the tie holding the table key).
struct Position {
    KeyValue partition;
    std::optional<KeyValue> sort;
    std::optional<index_store::Tie> tie;
    bool operator==(const Position&) const = default;
};

class ItemView {
  public:
    virtual ~ItemView() = default;
    // The key schema that key conditions and start keys are checked against.
    virtual const KeySchema& schema() const = 0;
    // Throws "The provided starting key is invalid: ..." for a key that does not fit.
    virtual Position position(const Item& start_key) const = 0;
    // The LastEvaluatedKey of an item this view yielded.
    virtual Item last_key(const Item& item) const = 0;
    // One partition in sort order (descending unless `forward`), restricted to the sort
    // condition and beginning strictly after the position.
    virtual Sequence partition(const KeyValue& value, std::optional<SortCondition> sort,
                               std::optional<Position> position, bool forward) const = 0;
    // Every partition in scan order, from the position's slot, only the segment's slots.
    virtual Sequence scan(std::optional<Position> position, std::optional<Segment> segment) const = 0;
    virtual ConsumedCapacity consumed(const TableName& table, CapacityUnits units) const = 0;
    // last_key and consumed, on copies that outlive the table lock.
    virtual reads::ViewReply detached(const TableName& table) const = 0;
};

// A view of the table's own items.
std::unique_ptr<ItemView> table_view(const storage::Storage& items, const KeySchema& schema);

// A view of one index; `table_items` (may be null) resolves entries to the table's current
// items, for reads that need attributes the index does not project.
std::unique_ptr<ItemView> index_view(const index_store::IndexShelf& entries,
                                     const models::dynamodb::index::IndexDescription& index,
                                     const KeySchema& table_schema,
                                     const storage::Storage* table_items);

}  // namespace quoravin::services::dynamodb::view

namespace quoravin::services::dynamodb::index_view {

// A bound on an index sort value widened to (sort value, tie) keys, so that it holds or leaves
// out every entry with that sort value whatever its table key.
bounds::Bound<index_store::IndexSort> edge(const bounds::Bound<models::dynamodb::KeyValue>& bound,
                                           bounds::End end);

}  // namespace quoravin::services::dynamodb::index_view

namespace quoravin::services::dynamodb::reads {

// The view a read of the locked table walks: the table, or the named index (checked against the
// shape's ConsistentRead and Select). Throws AwsError.
std::unique_ptr<view::ItemView> view(const table_state::TableState& state,
                                     const std::optional<models::dynamodb::IndexName>& index,
                                     const ReadShape& shape);

}  // namespace quoravin::services::dynamodb::reads
