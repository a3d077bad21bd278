/*
 * Keeps a table's index entries in step with its items and prices the index writes. An Entry is
 * derived from an item and its table key; plan works out the old and new entry of a change per
 * index, and settle then puts them on the shelves, so a caller can look at the growth or give up
 * in between. The rebuild path derives the same entries from the whole table. The capacity and
 * size functions at the end derive entries afresh and touch no shelf.
 */
#include "services/dynamodb/index_store/index_store.hpp"

#include <algorithm>

#include "models/dynamodb/size.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::index_store {

// Orders by variant alternative first, so Min (0) sorts below every table key (1) and Max (2)
// above. Two ties of the same alternative are either equal bounds or two table keys, which is why
// right.key() cannot be null once left has a key.
std::strong_ordering operator<=>(const Tie& left, const Tie& right) {
    if (left.value.index() != right.value.index()) {
        return left.value.index() <=> right.value.index();
    }
    const auto* left_key = left.key();
    if (left_key == nullptr) return std::strong_ordering::equal;
    return *left_key <=> *right.key();
}

namespace {

// The item's value of an index key element, when it has one of the declared type.
std::optional<KeyValue> index_value(const KeyElement& element, const StoredItem& item) {
    auto found = item.item.find(element.name);
    if (found == item.item.end()) return std::nullopt;
    auto value = found->second.key_value();
    // The cast relies on KeyValue's alternatives standing in the same order as the ScalarType
    // enumerators; reordering either one would let wrongly typed values into the index or keep
    // good ones out.
    if (!value || static_cast<ScalarType>(value->value.index()) != element.type) {
        return std::nullopt;
    }
    return value;
}

// Whole write units of an entry, in half units: at least one unit per started KiB.
CapacityUnits entry_units(const Entry& entry) {
    const auto bytes = entry.item->bytes;
    // 1100 bytes give (1100 + 1023) / 1024 = 2 units, returned as 4 halves; an entry of 0 bytes
    // still costs one unit, returned as 2.
    const CapacityUnits units = std::max<std::uint64_t>(1, (bytes + 1023) / 1024);
    return units * 2;
}

// The sort holds the table key as its tie, so two entries of one change differ here just when the
// index hash or sort value changed.
bool same_place(const Entry& left, const Entry& right) {
    return left.partition == right.partition && left.sort == right.sort;
}

}  // namespace

// The item must not be null, as it is read without a check. The entry returned has a null item,
// which is enough to look up or remove a stored entry and spares building the projection.
std::optional<Entry> Entry::place_of(const IndexDescription& index, const KeySchema&,
                                     const PrimaryKey& key, const StoredItemPtr& item) {
    auto partition = index_value(index.key_schema.hash, *item);
    if (!partition) return std::nullopt;
    std::optional<KeyValue> sort;
    if (index.key_schema.range) {
        sort = index_value(*index.key_schema.range, *item);
        if (!sort) return std::nullopt;
    }
    return Entry{std::move(*partition), IndexSort{std::move(sort), Tie::of(key)}, nullptr};
}

std::optional<Entry> Entry::of(const IndexDescription& index, const KeySchema& table_schema,
                               const PrimaryKey& key, const StoredItemPtr& item) {
    auto entry = place_of(index, table_schema, key, item);
    if (!entry) return entry;
    if (index.projection.type == ProjectionType::ALL) {
        entry->item = item;
    } else {
        entry->item = StoredItem::make(index.project(table_schema, item->item));
    }
    return entry;
}

SecondaryIndexes::SecondaryIndexes(const std::vector<IndexDescription>& indexes) {
    for (const auto& index : indexes) containers_.try_emplace(index.name);
}

SecondaryIndexes::Plan SecondaryIndexes::plan(const std::vector<IndexDescription>& indexes,
                                              const KeySchema& table_schema, const Change& change) {
    Plan out;
    // Placements borrow the entries inside the steps, which must therefore never move.
    out.steps_.reserve(indexes.size());
    for (const auto& index : indexes) {
        auto& step = out.steps_.emplace_back();
        // Creates the container if the name has none. Map nodes keep their address while other
        // names are added, so the pointer holds until settle, provided the index is not removed
        // before then.
        step.shelf = &containers_[index.name];
        if (change.old_item) {
            step.old_entry = Entry::place_of(index, table_schema, change.key, change.old_item);
        }
        if (step.old_entry) {
            // The entry as stored: a projection other than ALL is smaller than the item.
            if (const auto stored =
                    step.shelf->find(step.old_entry->partition, step.old_entry->sort)) {
                // An old entry that is not on the shelf subtracts nothing. With 300 bytes stored
                // and a new entry of 500, the index adds 200 to the growth.
                out.growth_ -= static_cast<std::int64_t>(stored->bytes);
            }
        }
        if (change.new_item) {
            step.new_entry = Entry::of(index, table_schema, change.key, change.new_item);
        }
        if (step.new_entry) {
            out.growth_ += static_cast<std::int64_t>(step.new_entry->item->bytes);
            step.placement.emplace(step.shelf->place(step.new_entry->partition,
                                                     step.new_entry->sort, step.new_entry->item));
        }
    }
    return out;
}

void SecondaryIndexes::settle(Plan plan) {
    // The new entry goes in first: an entry that keeps its place is replaced, and one that
    // moves can never empty the partition the new entry was placed into.
    for (auto& step : plan.steps_) {
        if (step.placement) step.shelf->settle(std::move(*step.placement));
        // For an entry that kept its place, settling the placement has already replaced the old
        // one, so a removal here would delete the new entry.
        if (step.old_entry && !(step.new_entry && same_place(*step.old_entry, *step.new_entry))) {
            step.shelf->remove(step.old_entry->partition, step.old_entry->sort);
        }
    }
}

void SecondaryIndexes::apply(const std::vector<IndexDescription>& indexes,
                             const KeySchema& table_schema, const Change& change) {
    settle(plan(indexes, table_schema, change));
}

void SecondaryIndexes::rebuild(const IndexDescription& index, const KeySchema& table_schema,
                               const storage::Storage& items) {
    // Filled apart from the live container, so an exception while entries are built leaves the
    // existing index as it was.
    IndexShelf fresh;
    for (const auto& [partition, stored] : items.partitions()) {
        for (const auto& [sort, item] : stored.items) {
            const PrimaryKey key{partition, sort};
            auto entry = Entry::of(index, table_schema, key, item);
            if (entry) fresh.insert(entry->partition, entry->sort, std::move(entry->item));
        }
    }
    containers_[index.name] = std::move(fresh);
}

void SecondaryIndexes::remove(const IndexName& name) { containers_.erase(name); }

void SecondaryIndexes::track(const IndexName& name) { containers_.try_emplace(name); }

const IndexShelf* SecondaryIndexes::find(const IndexName& name) const {
    auto found = containers_.find(name);
    return found == containers_.end() ? nullptr : &found->second;
}

std::uint64_t local_bytes(const std::vector<IndexDescription>& indexes,
                          const KeySchema& table_schema, const PrimaryKey& key,
                          const StoredItemPtr& item) {
    std::uint64_t total = 0;
    for (const auto& index : indexes) {
        if (index.kind != IndexKind::Local) continue;
        // The projected item is built just to be measured; under projection ALL this is the size
        // of the whole item.
        if (auto entry = Entry::of(index, table_schema, key, item)) total += entry->item->bytes;
    }
    return total;
}

ConsumedCapacity written_capacity(const TableName& table,
                                  const std::vector<IndexDescription>& indexes,
                                  const KeySchema& table_schema, const Change& change,
                                  CapacityUnits table_units) {
    ConsumedCapacity out;
    out.table = table;
    out.table_units = table_units;
    for (const auto& index : indexes) {
        std::optional<Entry> old_entry;
        std::optional<Entry> new_entry;
        if (change.old_item)
            old_entry = Entry::of(index, table_schema, change.key, change.old_item);
        if (change.new_item)
            new_entry = Entry::of(index, table_schema, change.key, change.new_item);
        CapacityUnits units = 0;
        if (old_entry && new_entry) {
            if (!same_place(*old_entry, *new_entry)) {
                // A moved entry is a delete plus an insert: two entries of under 1 KiB cost 2 + 2
                // = 4 half units.
                units = entry_units(*old_entry) + entry_units(*new_entry);
            } else if (!models::dynamodb::same_item(old_entry->item, new_entry->item)) {
                // Rewriting in place costs the larger of the two sizes, so growing from 2 to 4
                // half units costs 4, not 6. An unchanged projected item falls through with 0.
                units = std::max(entry_units(*old_entry), entry_units(*new_entry));
            }
        } else if (old_entry) {
            units = entry_units(*old_entry);
        } else if (new_entry) {
            units = entry_units(*new_entry);
        }
        // An index the change did not touch is left out of the result instead of being listed with
        // zero.
        if (units == 0) continue;
        auto& list = index.kind == IndexKind::Local ? out.local_indexes : out.global_indexes;
        list.emplace_back(index.name, units);
    }
    // Sorting makes the result independent of the order of the index list.
    const auto by_name = [](const auto& left, const auto& right) {
        return left.first < right.first;
    };
    std::sort(out.global_indexes.begin(), out.global_indexes.end(), by_name);
    std::sort(out.local_indexes.begin(), out.local_indexes.end(), by_name);
    return out;
}

}  // namespace quoravin::services::dynamodb::index_store
