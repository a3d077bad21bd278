/*
 * Applies the writes of a multi-table request as one unit and reports what they cost. Callers lock
 * the tables, plan the writes, ask whether any item collection would overflow, and only then
 * commit; the resulting changes feed the capacity and metrics reports. All of it works on the
 * caller's locked set and keeps no state of its own. Grouping goes through ordered maps, which is
 * what gives the reports their ascending table order.
 */
#include "services/dynamodb/commits/commits.hpp"

#include <algorithm>
#include <map>

#include "models/dynamodb/messages.hpp"
#include "models/error.hpp"
#include "services/dynamodb/index_store/index_store.hpp"

namespace quoravin::services::dynamodb::commits {

using table_state::KeyedWrite;
using table_state::TableState;

std::vector<CommittedWrite> commit_all(LockedTables& tables, std::vector<PlannedWrite> writes,
                                       journal::Time at) {
    // The bytes of all the writes are taken at once, before the first of them: a request that
    // would pass the byte bound changes nothing, leaving no stream record and nothing to take
    // back. Each commit then holds its own bytes and gives its share of the reservation back.
    std::vector<std::int64_t> growths;
    growths.reserve(writes.size());
    std::int64_t total = 0;
    for (const auto& write : writes) {
        // Measured against the tables as they stand before any write. Looking up each table here
        // also makes an unknown name fail while nothing has changed yet.
        const auto growth = locked_state(tables, write.table).growth(write.key, write.item);
        // A delete is never refused (its stream record may outweigh the item it removes).
        growths.push_back(write.item ? growth : std::min<std::int64_t>(growth, 0));
        total += growths.back();
    }
    std::optional<footprint::Charge> reserved;
    if (total > 0) {
        // A positive total means there is at least one write, so front() exists.
        reserved.emplace(locked_state(tables, writes.front().table).charge().sibling());
        if (!reserved->take(total)) {
            bool trimmed = false;
            // catch_up() stands first in the expression so that it runs on each table, even after
            // one has already trimmed something.
            for (const auto& [name, locked] : tables) trimmed = locked->catch_up() || trimmed;
            // The second attempt is made only if trimming freed something; otherwise the first
            // refusal stands.
            if (!trimmed || !reserved->take(total)) {
                throw models::dynamodb::messages::storage_limit_exceeded(reserved->max_bytes());
            }
        }
    }
    std::vector<CommittedWrite> committed;
    committed.reserve(writes.size());
    try {
        for (std::size_t n = 0; n < writes.size(); ++n) {
            auto& write = writes[n];
            // The bound is waived because the request's total was already accepted above; checking
            // again per write could refuse one halfway through.
            auto change = locked_state(tables, write.table)
                              .commit(std::move(write.key), std::move(write.item),
                                      WriteOrigin::User, at,
                                      table_state::Bound::Waived);
            // Given back only after the commit has taken its own bytes. With growths of 500 and
            // -200 the reservation starts at 300, goes to -200 and ends at 0.
            if (reserved) reserved->force(-growths[n]);
            committed.push_back(CommittedWrite{std::move(change), std::move(write.table)});
        }
    } catch (...) {
        // Newest first, so each key gets back the item it held before the request.
        for (auto undo = committed.rbegin(); undo != committed.rend(); ++undo) {
            auto& state = locked_state(tables, undo->table);
            // A poisoned table takes no further commits, so its earlier writes are left as they
            // are.
            if (state.poisoned()) continue;
            try {
                // Commits the old item over the new one. A null old item means the key was absent
                // before, so this deletes it again.
                state.commit(undo->change.key, undo->change.old_item,
                             WriteOrigin::User, at, table_state::Bound::Waived);
            } catch (...) {
                // That table is poisoned now; the others are still taken back.
            }
        }
        throw;
    }
    return committed;
}

ConsumedCapacity write_capacity(const TableState& state, const Change& change) {
    const std::uint64_t bytes = std::max(change.old_item ? change.old_item->bytes : 0,
                                         change.new_item ? change.new_item->bytes : 0);
    // Rounds up to whole KiB: 1500 bytes give 2 KiB and so 4 half units. A delete that found no
    // item has 0 bytes and still costs 2.
    const models::dynamodb::capacity::CapacityUnits units =
        2 * std::max<std::uint64_t>(1, (bytes + 1023) / 1024);
    const auto& description = state.description;
    return index_store::written_capacity(description.name, description.indexes,
                                         description.key_schema, change, units);
}

std::optional<std::pair<TableName, KeyValue>> overflowing(
    const LockedTables& tables, const std::vector<PlannedWrite>& writes,
    const models::dynamodb::DynamoDbLimits& limits) {
    std::map<TableName, std::vector<KeyedWrite>> groups;
    for (const auto& write : writes) {
        // Called only for its throw, so a table outside the set is reported even if another
        // table's collection would overflow.
        locked_state(tables, write.table);
        groups[write.table].emplace_back(write.key, write.item);
    }
    for (const auto& [table, group] : groups) {
        if (auto partition = locked_state(tables, table).collections().overflowing(group, limits)) {
            return std::make_pair(table, std::move(*partition));
        }
    }
    return std::nullopt;
}

std::vector<std::pair<TableName, std::vector<ItemCollectionMetrics>>> metrics(
    const LockedTables& tables, const std::vector<CommittedWrite>& writes, bool asked) {
    if (!asked) return {};
    std::map<TableName, std::vector<ItemCollectionMetrics>> per_table;
    for (const auto& write : writes) {
        if (auto found =
                locked_state(tables, write.table).collections().metrics(write.change.key)) {
            per_table[write.table].push_back(std::move(*found));
        }
    }
    return {std::make_move_iterator(per_table.begin()), std::make_move_iterator(per_table.end())};
}

std::vector<ReportedCapacity> per_table(ReturnCapacity choice,
                                        const std::vector<ConsumedCapacity>& consumed) {
    if (choice == ReturnCapacity::NONE) return {};
    std::map<TableName, ConsumedCapacity> merged;
    for (const auto& record : consumed) {
        // try_emplace leaves an existing entry untouched, so the first record of a table is stored
        // as it is and only later ones are merged into it.
        auto [found, fresh] = merged.try_emplace(record.table, record);
        if (!fresh) found->second = found->second.merged(record);
    }
    std::vector<ReportedCapacity> out;
    out.reserve(merged.size());
    for (auto& [table, record] : merged) out.push_back(ReportedCapacity{std::move(record), choice});
    return out;
}

}  // namespace quoravin::services::dynamodb::commits
