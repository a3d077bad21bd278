// The write side of transactions: the settlement of keyed actions against the stored items
// (every action decided before anything is written) and the outcome of a committed
// transaction. Items::transact_write_items and run_transaction (transact_write.cpp) use
// them while every table of the transaction is locked. Stateless; safe from any thread.
#pragma once

#include <utility>
#include <variant>
#include <vector>

#include "models/dynamodb/capacity.hpp"
#include "models/dynamodb/limits.hpp"
#include "models/dynamodb/transactions.hpp"
#include "services/dynamodb/commits/commits.hpp"
#include "services/dynamodb/transact_actions/transact_actions.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::transact_write {

using commits::CommittedWrite;
using commits::PlannedWrite;
using models::dynamodb::transactions::CancellationReason;
using models::dynamodb::transactions::TransactWriteOutcome;
using table_state::LockedTables;
using transact_actions::KeyedAction;

// What every action of a transaction would do: the writes in request order (a ConditionCheck
// writes nothing) and the capacity of each ConditionCheck.
struct Effects {
    std::vector<PlannedWrite> writes;
    std::vector<ConsumedCapacity> checks;
};

// Each action decided against the stored items as they were before the transaction (actions
// do not see each other's effects): all effects, or one reason per action in request order
// when any failed.
std::variant<Effects, std::vector<CancellationReason>> settled(const LockedTables& tables,
                                                                const std::vector<KeyedAction>& actions,
                                                                const DynamoDbLimits& limits);

// Capacity (doubled, one entry per table) and collection metrics of a committed transaction.
TransactWriteOutcome outcome(const LockedTables& tables,
                             const std::vector<CommittedWrite>& committed,
                             const std::vector<ConsumedCapacity>& checks, ReturnCapacity capacity,
                             bool collection_metrics);

}  // namespace quoravin::services::dynamodb::transact_write
