// The checks and reports of requests that write several items of several tables at once
// (BatchWriteItem, TransactWriteItems): the item-collection check of all planned writes
// together, collection metrics and consumed capacity per table. They run while the request
// holds every table it names (table_state::lock_all). Stateless; safe from any thread.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "models/dynamodb/capacity.hpp"
#include "models/dynamodb/enumerations.hpp"
#include "models/error.hpp"
#include "services/dynamodb/journal/journal.hpp"
#include "services/dynamodb/table_state/table_state.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::commits {

using table_state::LockedTables;

// A write that has passed its own checks; `item` is null for a deletion.
struct PlannedWrite {
    StoredItemPtr item;
    TableName table;
    PrimaryKey key;
};

struct CommittedWrite {
    Change change;
    TableName table;
};

// The state of a table of the request's locked set (LockedTables or ReadTables); a name outside
// it is "InternalFailure" "dynamodb request names a table outside its locked set".
template <class Tables>
auto& locked_state(Tables& tables, const TableName& name) {
    auto found = tables.find(name);
    if (found == tables.end()) {
        throw AwsError::internal("dynamodb request names a table outside its locked set");
    }
    return *found->second;
}

// Commits the planned writes in order, each to its locked table, all stamped with `at` in the
// recovery journals. All or nothing: writes that together would take the service's bytes past
// its bound (their stream records included, once the streams have trimmed what they may) are
// refused with "RequestLimitExceeded" before any is committed; should one commit fail (a table
// poisoned), the writes committed before it are taken back (on tables the failure did not
// poison) and the failure is rethrown. A write naming a
// table outside `tables` fails before anything is committed.
std::vector<CommittedWrite> commit_all(LockedTables& tables, std::vector<PlannedWrite> writes,
                                       journal::Time at);

// The capacity of one committed write in half units: 2 per started KiB of the larger of the
// old and the new item (at least 2), with the shares of the indexes it touched.
ConsumedCapacity write_capacity(const table_state::TableState& state, const Change& change);

// The first (table, partition value) whose item collection the writes together would take past
// the limit, tables in ascending name order. A write naming a table outside `tables` is
// "InternalFailure" "dynamodb request names a table outside its locked set".
std::optional<std::pair<TableName, KeyValue>> overflowing(
    const LockedTables& tables, const std::vector<PlannedWrite>& writes,
    const models::dynamodb::DynamoDbLimits& limits);

// The collection metrics of every committed write, per table in ascending name order (tables
// without a local index contribute nothing); empty unless `asked`.
std::vector<std::pair<TableName, std::vector<ItemCollectionMetrics>>> metrics(
    const LockedTables& tables, const std::vector<CommittedWrite>& writes, bool asked);

// One merged record per table in ascending name order; empty for NONE.
std::vector<ReportedCapacity> per_table(ReturnCapacity choice,
                                        const std::vector<ConsumedCapacity>& consumed);

}  // namespace quoravin::services::dynamodb::commits
