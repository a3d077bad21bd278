/*
 * Measures item collections and decides whether writes fit the size limit. A collection's size is
 * its partition's stored bytes plus the bytes of that partition in each local index. Single writes
 * are judged by the size they would leave, multi-item requests by the net change per partition.
 * Both read the stored items as they are before the write, so they must run before it is
 * committed.
 */
#include "services/dynamodb/table_state/collections.hpp"

#include <map>

#include "models/dynamodb/messages.hpp"

namespace quoravin::services::dynamodb::table_state {

namespace messages = models::dynamodb::messages;

std::uint64_t ItemCollections::item_bytes_with_local(const PrimaryKey& key,
                                                     const StoredItemPtr& item) const {
    return item->bytes +
           index_store::local_bytes(description_.indexes, description_.key_schema, key, item);
}

std::uint64_t ItemCollections::size(const KeyValue& partition) const {
    std::uint64_t total = storage_.partition_bytes(partition);
    for (const auto& index : description_.indexes) {
        if (index.kind != IndexKind::Local) continue;
        if (const auto* shelf = indexes_.find(index.name))
            total += shelf->partition_bytes(partition);
    }
    return total;
}

void ItemCollections::admit_local(const PrimaryKey& key, const StoredItemPtr& item,
                                  const DynamoDbLimits& limits) const {
    const auto stored = storage_.find(key);
    const std::uint64_t old = stored ? item_bytes_with_local(key, stored) : 0;
    const std::uint64_t current = size(key.hash);
    // The replaced item's bytes come off before the new ones go on. With a limit of 100, a
    // collection of 90 and an item growing from 30 to 40, this gives 60 + 40 = 100, which is
    // admitted. The comparison keeps the unsigned subtraction from wrapping.
    const std::uint64_t after =
        (current < old ? 0 : current - old) + item_bytes_with_local(key, item);
    if (after > limits.collection_size) throw messages::collection_size_exceeded();
}

std::optional<KeyValue> ItemCollections::overflowing(const std::vector<KeyedWrite>& writes,
                                                     const DynamoDbLimits& limits) const {
    if (!has_local_index()) return std::nullopt;
    // Signed and wider than the byte counts, so deletions can take a partition's total below zero.
    std::map<KeyValue, __int128> totals;
    for (const auto& [key, item] : writes) {
        __int128 delta = item ? static_cast<__int128>(item_bytes_with_local(key, item)) : 0;
        // Each key should occur once in `writes`, as a repeated key would have its stored bytes
        // subtracted twice.
        if (const auto stored = storage_.find(key)) delta -= item_bytes_with_local(key, stored);
        totals[key.hash] += delta;
    }
    for (const auto& [partition, total] : totals) {
        // A partition that shrinks or keeps its size passes, even when it is already past the
        // limit.
        if (total <= 0) continue;
        if (static_cast<__int128>(size(partition)) + total >
            static_cast<__int128>(limits.collection_size)) {
            return partition;
        }
    }
    return std::nullopt;
}

std::optional<ItemCollectionMetrics> ItemCollections::metrics(const PrimaryKey& key) const {
    if (!has_local_index()) return std::nullopt;
    ItemCollectionMetrics metrics;
    metrics.key.emplace(description_.key_schema.hash.name, key.hash.attribute_value());
    metrics.size_bytes = size(key.hash);
    return metrics;
}

}  // namespace quoravin::services::dynamodb::table_state
