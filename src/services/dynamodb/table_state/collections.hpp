// ItemCollections: the item collections of one table with local secondary indexes — the stored
// items of one partition value plus their local index entries — and the size limit they are
// held to. A read-only view over the table's description, storage and secondary index entries
// (table_state.hpp hands one out); valid while that table state is, under its lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "models/dynamodb/capacity.hpp"
#include "models/dynamodb/limits.hpp"
#include "models/dynamodb/stored_item.hpp"
#include "models/dynamodb/table.hpp"
#include "services/dynamodb/index_store/index_store.hpp"
#include "services/dynamodb/storage/storage.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::table_state {

// One write of a multi-item request to this table: the key and the new item (null: deletion).
using KeyedWrite = std::pair<PrimaryKey, StoredItemPtr>;

class ItemCollections {
  public:
    ItemCollections(const TableDescription& description, const storage::Storage& storage,
                    const index_store::SecondaryIndexes& indexes)
        : description_(description), storage_(storage), indexes_(indexes) {}

    // Refuses a put or update that would take its collection past the limit
    // ("ItemCollectionSizeLimitExceededException" "Collection size exceeded."); a collection of
    // exactly the limit is admitted. Nothing for a table without local indexes.
    void admit(const PrimaryKey& key, const StoredItemPtr& item,
               const DynamoDbLimits& limits) const {
        // Inline: every put and update of a table without local indexes passes here.
        if (has_local_index()) admit_local(key, item, limits);
    }
    // The first partition value (in KeyValue order) whose collection these writes together
    // would take past the limit; the stored items are those before any of the writes.
    std::optional<KeyValue> overflowing(const std::vector<KeyedWrite>& writes,
                                        const DynamoDbLimits& limits) const;
    // The collection of the key's partition as written, for a table with local indexes.
    std::optional<ItemCollectionMetrics> metrics(const PrimaryKey& key) const;
    // The stored items of the partition plus their local index entries, in bytes.
    std::uint64_t size(const KeyValue& partition) const;

  private:
    bool has_local_index() const {
        return std::any_of(description_.indexes.begin(), description_.indexes.end(),
                           [](const auto& index) { return index.kind == IndexKind::Local; });
    }
    void admit_local(const PrimaryKey& key, const StoredItemPtr& item,
                     const DynamoDbLimits& limits) const;
    std::uint64_t item_bytes_with_local(const PrimaryKey& key, const StoredItemPtr& item) const;

    const TableDescription& description_;
    const storage::Storage& storage_;
    const index_store::SecondaryIndexes& indexes_;
};

}  // namespace quoravin::services::dynamodb::table_state
