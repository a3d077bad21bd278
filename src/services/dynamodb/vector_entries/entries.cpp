/*
 * Keeps each vector index's entries and byte total in step with changes to the table's items. A
 * write goes through `plan`, which builds the new entries without touching any state, then
 * optionally `growth`, which prices them against what is held, and last `settle`, which swaps them
 * in. The price holds only if nothing else is settled in between. `rebuild` bypasses plans and
 * derives everything again from storage.
 */
#include "services/dynamodb/vector_entries/entries.hpp"

namespace quoravin::services::dynamodb::vectors {

VectorEntries::Plan VectorEntries::plan(const std::vector<VectorIndex>& definitions,
                                        const KeySchema& schema,
                                        const models::dynamodb::Change& change) {
    Plan out{change.key, {}};
    out.entries.reserve(definitions.size());
    for (const auto& index : definitions) {
        // A change without a new item still yields one empty slot per index, which is what makes
        // `settle` remove the old entry.
        out.entries.emplace_back(index.name, change.new_item
                                                 ? entry(index, schema, change.new_item)
                                                 : std::nullopt);
    }
    return out;
}

std::int64_t VectorEntries::growth(const Plan& plan) const {
    std::int64_t out = 0;
    for (const auto& [name, fresh] : plan.entries) {
        // New size minus old size, per index: replacing a 40-byte entry with a 33-byte one adds
        // -7, and a removal adds -40.
        if (fresh) out += static_cast<std::int64_t>(fresh->size);
        const auto index = indexes_.find(name);
        if (index == indexes_.end()) continue;
        if (const auto old = index->second.entries.find(plan.key); old != index->second.entries.end()) {
            out -= static_cast<std::int64_t>(old->second.size);
        }
    }
    return out;
}

void VectorEntries::settle(Plan plan) {
    for (auto& [name, fresh] : plan.entries) {
        // Creates the index's record on first use, even when the slot is empty, so `find` then
        // returns an empty record rather than null.
        auto& index = indexes_[name];
        if (auto old = index.entries.find(plan.key); old != index.entries.end()) {
            // The old size is subtracted before the erase destroys it; the erase in turn lets the
            // later `emplace` take the key.
            index.bytes -= old->second.size;
            index.entries.erase(old);
        }
        if (fresh) {
            index.bytes += fresh->size;
            index.entries.emplace(plan.key, std::move(*fresh));
        }
    }
}

void VectorEntries::apply(const std::vector<VectorIndex>& definitions, const KeySchema& schema,
                          const models::dynamodb::Change& change) {
    settle(plan(definitions, schema, change));
}

void VectorEntries::rebuild(const std::vector<VectorIndex>& definitions, const KeySchema& schema,
                            const storage::Storage& items) {
    // Built aside and moved in at the end, so an exception on the way leaves the current entries
    // intact. Indexes absent from `definitions` disappear with the swap.
    std::map<IndexName, IndexEntries> fresh;
    for (const auto& index : definitions) {
        auto& built = fresh[index.name];
        for (const auto& [partition, stored] : items.partitions()) {
            for (const auto& [sort, item] : stored.items) {
                if (auto made = entry(index, schema, item)) {
                    built.bytes += made->size;
                    built.entries.emplace(PrimaryKey{partition, sort}, std::move(*made));
                }
            }
        }
    }
    indexes_ = std::move(fresh);
}

const IndexEntries* VectorEntries::find(const IndexName& name) const {
    const auto found = indexes_.find(name);
    return found == indexes_.end() ? nullptr : &found->second;
}

}  // namespace quoravin::services::dynamodb::vectors
