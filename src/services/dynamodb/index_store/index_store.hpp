// The secondary-index store of one table: for every global and local index, a Shelf of the
// index's entries (the items it contains, projected), grouped by the index's hash value and
// ordered by its sort value and then by the table key. Indexes are sparse: an item without an
// index key attribute, or with one of another type, has no entry. Entries of ALL-projection
// indexes share the stored item; other projections are built once per entry. Follows every
// commit of its table; only `rebuild` walks the table. A plain value without a lock of its own:
// the table's state lock guards it.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "models/dynamodb/capacity.hpp"
#include "models/dynamodb/index.hpp"
#include "models/dynamodb/key.hpp"
#include "models/dynamodb/names.hpp"
#include "services/dynamodb/shelf/shelf.hpp"
#include "services/dynamodb/storage/storage.hpp"
#include "models/dynamodb/change.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::index_store {

// The last component of an entry's place inside its index partition: the table key of the item
// (every stored entry), or a bound below or above every table key (walk bounds only).
struct Tie {
    struct Min {
        auto operator<=>(const Min&) const = default;
    };
    struct Max {
        auto operator<=>(const Max&) const = default;
    };
    std::variant<Min, PrimaryKey, Max> value;

    static Tie min() { return Tie{Min{}}; }
    static Tie of(PrimaryKey key) { return Tie{std::move(key)}; }
    static Tie max() { return Tie{Max{}}; }
    // The table key of an entry's tie; null for a bound.
    const PrimaryKey* key() const { return std::get_if<PrimaryKey>(&value); }

    bool operator==(const Tie&) const = default;
    friend std::strong_ordering operator<=>(const Tie& left, const Tie& right);
};

// An entry's place inside its index partition: the index sort value (absent when the index has
// no range attribute) and the tie.
using IndexSort = std::pair<std::optional<KeyValue>, Tie>;
using IndexShelf = shelf::Shelf<IndexSort>;

struct Entry {
    KeyValue partition;
    IndexSort sort;
    // The item as the index projects it; the stored item itself under projection ALL.
    StoredItemPtr item;

    // The item's entry in the index, or nothing when the index does not hold it. The projected
    // item is built here (shared under ALL).
    static std::optional<Entry> of(const IndexDescription& index, const KeySchema& table_schema,
                                   const PrimaryKey& key, const StoredItemPtr& item);
    // The entry's place only, without the projected item.
    static std::optional<Entry> place_of(const IndexDescription& index,
                                         const KeySchema& table_schema, const PrimaryKey& key,
                                         const StoredItemPtr& item);
};

class SecondaryIndexes {
  public:
    using Containers = std::map<IndexName, IndexShelf>;

    // What a commit will do to the indexes, built (with every allocation) before the first
    // change of the table.
    class Plan {
      public:
        Plan(Plan&&) noexcept = default;
        Plan& operator=(Plan&&) noexcept = default;

        // The bytes the indexes will hold more once the plan is settled (negative: fewer).
        std::int64_t growth() const { return growth_; }

      private:
        friend class SecondaryIndexes;
        Plan() = default;
        struct Step {
            IndexShelf* shelf = nullptr;
            std::optional<Entry> old_entry;
            std::optional<Entry> new_entry;
            std::optional<IndexShelf::Placement> placement;
        };
        std::vector<Step> steps_;
        std::int64_t growth_ = 0;
    };

    // One empty container per index name of the list (a name met twice gets one).
    explicit SecondaryIndexes(const std::vector<IndexDescription>& indexes = {});

    // Builds the plan of a committed change for every index of the list (every status), adding
    // an empty container for a name that has none. Changes no entry.
    Plan plan(const std::vector<IndexDescription>& indexes, const KeySchema& table_schema,
              const Change& change);
    // Applies a plan: the old entry leaves, the new one enters. Allocates nothing.
    void settle(Plan plan);
    // plan and settle in one.
    void apply(const std::vector<IndexDescription>& indexes, const KeySchema& table_schema,
               const Change& change);

    // Replaces the index's container by one built from every stored item.
    void rebuild(const IndexDescription& index, const KeySchema& table_schema,
                 const storage::Storage& items);
    // Drops the index's container.
    void remove(const IndexName& name);
    // Adds an empty container for the name unless it has one.
    void track(const IndexName& name);

    // The index's container, or null.
    const IndexShelf* find(const IndexName& name) const;
    const Containers& containers() const { return containers_; }

  private:
    Containers containers_;
};

// Summed over the local indexes of the list in which the item has an entry: the size of the
// entry's projected item. Global indexes never count.
std::uint64_t local_bytes(const std::vector<IndexDescription>& indexes,
                          const KeySchema& table_schema, const PrimaryKey& key,
                          const StoredItemPtr& item);

// The write units of a committed change: the table's own units as given, and per index (global
// and local listed apart, by name) the units its entries took.
ConsumedCapacity written_capacity(const TableName& table,
                                  const std::vector<IndexDescription>& indexes,
                                  const KeySchema& table_schema, const Change& change,
                                  CapacityUnits table_units);

}  // namespace quoravin::services::dynamodb::index_store
