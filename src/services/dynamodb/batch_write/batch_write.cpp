// Items::batch_write_item: every put and delete of every table planned and checked while all
// the tables are locked, then all committed together; a failed check writes nothing.
#include <set>
#include <utility>

#include "models/dynamodb/messages.hpp"
#include "models/dynamodb/size.hpp"
#include "services/dynamodb/commits/commits.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/validation/validation.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb {

namespace batches = models::dynamodb::batches;
namespace messages = models::dynamodb::messages;

namespace {

// Over every put's item and every delete's key: each attribute's name and value bytes.
std::uint64_t request_bytes(const batches::BatchWrite& request) {
    std::uint64_t total = 0;
    for (const auto& table : request.tables) {
        for (const auto& write : table.writes) {
            // Both branches name an existing item, so the reference binds to the request's own map
            // and nothing is copied.
            const Item& map = std::holds_alternative<batches::PutRequest>(write)
                                  ? std::get<batches::PutRequest>(write).item
                                  : std::get<batches::DeleteRequest>(write).key;
            total += models::dynamodb::size::item_bytes(map);
        }
    }
    return total;
}

}  // namespace

// Everything that can refuse the request comes before commit_all, and the table locks are held
// from the first check until the return. The checks therefore still hold when the writes are made,
// and the reports describe the state those writes left.
batches::BatchWriteOutcome Items::batch_write_item(const Region& region,
                                                   batches::BatchWrite request) {
    // Measured before any lock is taken.
    if (request_bytes(request) > state_.limits().batch_write_size) {
        throw messages::batches::batch_write_too_large();
    }
    std::vector<const TableRef*> refs;
    refs.reserve(request.tables.size());
    for (const auto& table : request.tables) refs.push_back(&table.table.table);
    const auto tables = tables::resolved_tables(state_, region, refs);
    // Puts are measured outside the locks too; null stands for a delete.
    std::vector<std::vector<StoredItemPtr>> puts(request.tables.size());
    for (std::size_t t = 0; t < request.tables.size(); ++t) {
        for (auto& write : request.tables[t].writes) {
            auto* put = std::get_if<batches::PutRequest>(&write);
            // Moves the item out of the request, so the size check above has to come first. From
            // here on, puts[t][w] tells a put from a delete, and w still matches the position in
            // the table's writes.
            puts[t].push_back(put ? StoredItem::make(std::move(put->item)) : nullptr);
        }
    }

    // Declared before the locks, so replaced items are freed after the tables are unlocked.
    std::vector<commits::CommittedWrite> committed;
    auto locked = table_state::lock_set(tables);
    // Repeated under the locks, since a table can change state after it was resolved.
    tables::all_usable(locked);
    std::vector<commits::PlannedWrite> planned;
    for (std::size_t t = 0; t < request.tables.size(); ++t) {
        const TableName& name = request.tables[t].table.table.table();
        const auto& state = commits::locked_state(locked, name);
        const auto& schema = state.description.key_schema;
        for (std::size_t w = 0; w < puts[t].size(); ++w) {
            if (auto& item = puts[t][w]) {
                // The key is derived from the item by the table's schema, which can only be relied
                // on while the table is locked.
                auto key = validation::stored_item(schema, *item, state_.limits());
                state.admit(key, item, state_.limits());
                // The item is moved away here, so the admission check above must be done with it
                // by now.
                planned.push_back(commits::PlannedWrite{std::move(item), name, std::move(key)});
            } else {
                const auto& remove = std::get<batches::DeleteRequest>(request.tables[t].writes[w]);
                planned.push_back(commits::PlannedWrite{
                    nullptr, name, validation::lookup_key(schema, remove.key)});
            }
        }
    }
    // Puts and deletes share one set: putting and deleting the same key in one table is refused,
    // while the same key in two tables passes. As this runs after planning, an invalid write is
    // reported ahead of a duplicate.
    std::set<std::pair<TableName, PrimaryKey>> seen;
    for (const auto& write : planned) {
        if (!seen.emplace(write.table, write.key).second) throw messages::batches::duplicate_keys();
    }
    // Looks at all the writes together, because two puts to one partition may each fit its
    // collection limit alone and still pass it jointly.
    if (commits::overflowing(locked, planned, state_.limits()))
        throw messages::collection_size_exceeded();
    // The clock is read once, under the locks, so all the writes carry the same time.
    committed = commits::commit_all(locked, std::move(planned), state_.clock()->now());

    batches::BatchWriteOutcome out;
    if (request.capacity != ReturnCapacity::NONE) {
        std::vector<ConsumedCapacity> consumed;
        consumed.reserve(committed.size());
        for (const auto& write : committed) {
            // Computed from the change actually made, which holds both the replaced and the new
            // item; the planned write knew only the new one.
            consumed.push_back(
                commits::write_capacity(commits::locked_state(locked, write.table), write.change));
        }
        out.capacity = commits::per_table(request.capacity, consumed);
    }
    // Read after the commit and before the locks go, so the sizes include this request's writes.
    out.metrics = commits::metrics(locked, committed, request.collection_metrics);
    return out;
}

}  // namespace quoravin::services::dynamodb
