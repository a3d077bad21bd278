// Items::batch_get_item: the keys of every table read while all the tables are locked shared;
// once the response would pass its size limit, the remaining keys are handed back unread.
#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/commits/commits.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/items/items.hpp"
#include "services/dynamodb/reads/reads.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/validation/validation.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb {

namespace batches = models::dynamodb::batches;

// Works in three stages: resolve the tables without their locks, check keys and read items under
// shared locks, then build the answer unlocked. The vectors below all share the index of
// request.tables, so that list must keep its order and length throughout.
batches::BatchGetOutcome Items::batch_get_item(const Region& region,
                                               batches::BatchGet request) const {
    std::vector<std::optional<reads::Projected>> projections;
    projections.reserve(request.tables.size());
    for (const auto& table : request.tables) {
        // An empty entry means the whole item is returned. Building projections first lets a bad
        // one fail the request before any table is looked up.
        projections.push_back(reads::names_projection(table.projection, table.attributes.names));
    }
    std::vector<const TableRef*> refs;
    refs.reserve(request.tables.size());
    for (const auto& table : request.tables) refs.push_back(&table.table.table);
    const auto tables = tables::resolved_tables(state_, region, refs);

    // Per table in request order: the items found and the positions of the keys left unread.
    std::vector<std::vector<StoredItemPtr>> found(request.tables.size());
    // Positions are kept rather than copies, so the keys themselves can be moved out of the
    // request at the end.
    std::vector<std::vector<std::size_t>> unread(request.tables.size());
    std::vector<CapacityUnits> units(request.tables.size(), 0);
    {
        const auto reading = table_state::read_set(tables);
        // Checked with the locks held, because a table may change state between being resolved and
        // being locked.
        tables::all_usable(reading);
        // Keys of all tables are checked before the first read, so one malformed or repeated key
        // fails the request with nothing read.
        std::vector<std::vector<PrimaryKey>> keys(request.tables.size());
        for (std::size_t t = 0; t < request.tables.size(); ++t) {
            const auto& table = request.tables[t];
            const auto& state = commits::locked_state(reading, table.table.table.table());
            // One set per table: the same key in two different tables is not a duplicate.
            std::set<PrimaryKey> seen;
            for (const auto& key : table.keys) {
                auto primary = validation::lookup_key(state.description.key_schema, key);
                if (!seen.insert(primary).second) {
                    throw models::dynamodb::messages::batches::duplicate_keys();
                }
                keys[t].push_back(std::move(primary));
            }
        }
        // Size and overflow run across all tables, so passing the limit in one table also leaves
        // the keys of the later ones unread.
        std::uint64_t size = 0;
        bool overflow = false;
        for (std::size_t t = 0; t < request.tables.size(); ++t) {
            const auto& table = request.tables[t];
            const auto& state = commits::locked_state(reading, table.table.table.table());
            for (std::size_t k = 0; k < keys[t].size(); ++k) {
                if (overflow) {
                    unread[t].push_back(k);
                    continue;
                }
                auto stored = state.storage().find(keys[t][k]);
                const std::uint64_t bytes = stored ? stored->bytes : 0;
                // The first item counted always fits, however large.
                if (stored && size != 0 && size + bytes > state_.limits().batch_get_size) {
                    // The flag stays set. With a limit of 1000 bytes and items of 600, 500 and
                    // 100, the second is refused (1100) and the third is handed back too, although
                    // 700 would fit.
                    overflow = true;
                    unread[t].push_back(k);
                    continue;
                }
                size += bytes;
                // One per started 4 KiB, doubled for a consistent read: 5000 bytes give 2, or 4
                // when consistent. A key with no item counts as 0 bytes and still costs 1.
                CapacityUnits cost = std::max<std::uint64_t>(1, (bytes + 4095) / 4096);
                if (table.consistent_read.value_or(false)) cost *= 2;
                units[t] += cost;
                if (stored) found[t].push_back(std::move(stored));
            }
        }
    }

    // Projections and copies run once the tables are unlocked.
    batches::BatchGetOutcome out;
    for (std::size_t t = 0; t < request.tables.size(); ++t) {
        auto& table = request.tables[t];
        std::vector<batches::SharedItem> items;
        items.reserve(found[t].size());
        for (const auto& stored : found[t]) {
            auto item = items::shared(stored);
            // The projection builds a new item and leaves the stored one alone. The size limit was
            // applied to full items, so a narrow projection does not let more keys through.
            if (projections[t]) item = std::make_shared<const Item>(projections[t]->apply(*item));
            items.push_back(std::move(item));
        }
        // A table whose keys were all left unread consumed nothing and gets no capacity record.
        if (request.capacity != ReturnCapacity::NONE && unread[t].size() < table.keys.size()) {
            out.capacity.push_back(ReportedCapacity{
                ConsumedCapacity{table.table.table.table(), {}, {}, units[t]}, request.capacity});
        }
        if (!unread[t].empty()) {
            std::vector<Item> left;
            left.reserve(unread[t].size());
            for (std::size_t k : unread[t]) left.push_back(std::move(table.keys[k]));
            // Must come before the response is added below, which moves the table's name out of
            // the same request entry.
            out.unprocessed.push_back(table.with_keys(std::move(left)));
        }
        // Added even when no item was found, so each requested table appears in the responses.
        out.responses.emplace_back(std::move(table.table), std::move(items));
    }
    return out;
}

}  // namespace quoravin::services::dynamodb
