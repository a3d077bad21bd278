// VectorEntries: the entries of every vector index of one table, by index name and then by
// primary key (so every walk goes in primary-key order), with each index's running count and
// bytes. Part of the table state, read and changed under the table's lock only; not
// thread-safe on its own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "models/dynamodb/names.hpp"
#include "models/dynamodb/value.hpp"
#include "services/dynamodb/storage/storage.hpp"
#include "models/dynamodb/change.hpp"
#include "services/dynamodb/vector_entries/entry.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::vectors {

// One index's entries and their totals.
struct IndexEntries {
    std::map<PrimaryKey, Entry> entries;
    std::uint64_t bytes = 0;
};

class VectorEntries {
  public:
    // What one change does to every index, built before the table changes.
    struct Plan {
        PrimaryKey key;
        // One per definition, in order: the index and its new entry for the key, if any.
        std::vector<std::pair<IndexName, std::optional<Entry>>> entries;
    };

    // The entries the change's new item gives every definition, whatever its status.
    static Plan plan(const std::vector<VectorIndex>& definitions, const KeySchema& schema,
                     const models::dynamodb::Change& change);
    // The bytes the indexes hold more once the plan is settled (negative: fewer).
    std::int64_t growth(const Plan& plan) const;
    // Removes the key from every planned index and stores its new entries; allocates only the
    // map nodes.
    void settle(Plan plan);
    // Both.
    void apply(const std::vector<VectorIndex>& definitions, const KeySchema& schema,
               const models::dynamodb::Change& change);
    // Drops every entry, then enters every stored item that yields one, index by index.
    void rebuild(const std::vector<VectorIndex>& definitions, const KeySchema& schema,
                 const storage::Storage& items);

    // The entries of an index; null when it has none kept.
    const IndexEntries* find(const IndexName& name) const;

  private:
    std::map<IndexName, IndexEntries> indexes_;
};

}  // namespace quoravin::services::dynamodb::vectors
