/*
 * Carries out write transactions: every action is decided against the stored items first, and the
 * writes are committed only if none failed. A request is parsed and measured without locks, then
 * its tables are resolved, locked together and held until the outcome has been built. Under those
 * locks the actions are keyed, checked for repeats, settled and committed, in that order. A failed
 * action comes back as a list of reasons in a normal result, while a malformed or oversized
 * request throws.
 */
#include "services/dynamodb/transact_write/transact_write.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/item_updates/item_updates.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/recent/recent.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::transact_write {

namespace messages = models::dynamodb::messages;
using transact_actions::ParsedCheck;
using transact_actions::ParsedDelete;
using transact_actions::ParsedPut;
using transact_actions::ParsedUpdate;

namespace {

// Half write units of `bytes`: 2 per started KiB, at least 2.
CapacityUnits write_units(std::uint64_t bytes) {
    // 1024 bytes cost 2 and 1025 cost 4; a missing item, passed as 0 bytes, costs 2.
    return 2 * std::max<std::uint64_t>(1, (bytes + 1023) / 1024);
}

}  // namespace

// Goes over the actions once to plan writes or record failures, then tests the planned writes
// together for partition overflow. A failure does not end the loop, so the caller learns the
// reason of every action that failed on its own.
std::variant<Effects, std::vector<CancellationReason>> settled(const LockedTables& tables,
                                                                const std::vector<KeyedAction>& actions,
                                                                const DynamoDbLimits& limits) {
    // One slot per action from the start; an action that did not fail keeps its
    // default-constructed reason, which keeps positions aligned with the request.
    std::vector<CancellationReason> reasons(actions.size());
    // The write of each action that would succeed, by action position.
    std::vector<std::optional<PlannedWrite>> writes(actions.size());
    Effects effects;
    bool failed = false;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const auto& [action, key] = actions[i];
        const auto& state = commits::locked_state(tables, action->table);
        const StoredItemPtr current = state.storage().find(key);
        // The guard sees null when no item is stored. On failure writes[i] stays empty, so the
        // overflow pass below cannot replace this reason with another.
        if (auto failure = action->guard.check(current ? &current->item : nullptr)) {
            reasons[i] = CancellationReason::ConditionFailed{std::move(failure->item)};
            failed = true;
            continue;
        }
        // An AwsError is turned into the reason of this one action; any other exception type
        // leaves the function.
        try {
            if (const auto* put = std::get_if<ParsedPut>(&action->operation)) {
                state.admit(key, put->item, limits);
                writes[i] = PlannedWrite{put->item, action->table, key};
            } else if (const auto* update = std::get_if<ParsedUpdate>(&action->operation)) {
                // A missing item is created from its key.
                const Item key_only = current ? Item{} : key.item(state.description.key_schema);
                // The update starts from the stored item, or from the bare key attributes when
                // there is none, so the new item carries its primary key even if the expression
                // sets other attributes only.
                auto item = item_updates::updated_item(
                    update->update, current ? current->item : key_only, limits.item_size);
                // Must come before the slot is filled: if it throws, writes[i] has to stay empty.
                state.admit(key, item, limits);
                writes[i] = PlannedWrite{std::move(item), action->table, key};
            } else if (std::holds_alternative<ParsedDelete>(action->operation)) {
                // A null item stands for a deletion. It is planned even when nothing is stored
                // under the key.
                writes[i] = PlannedWrite{nullptr, action->table, key};
            } else {
                // A check plans no write but is still charged, by the size of the item it looked
                // at.
                effects.checks.push_back(models::dynamodb::capacity::ConsumedCapacity{
                    action->table, {}, {}, write_units(current ? current->bytes : 0)});
            }
        } catch (AwsError& error) {
            reasons[i] = CancellationReason::Failed{std::move(error)};
            failed = true;
        }
    }
    // Packs the filled slots in request order. The sparse vector is kept because the overflow pass
    // needs to get from a write back to its action.
    std::vector<PlannedWrite> planned;
    for (const auto& write : writes) {
        if (write) planned.push_back(*write);
    }
    // Overflow depends on the writes taken together, so it cannot be decided inside the loop. The
    // blame falls on each planned put or update in the reported table and partition; deletions
    // there are passed over because their item is null.
    if (auto overflow = commits::overflowing(tables, planned, limits)) {
        const auto& [table, partition] = *overflow;
        for (std::size_t i = 0; i < actions.size(); ++i) {
            const auto& write = writes[i];
            if (write && write->item && write->table == table && write->key.hash == partition) {
                reasons[i] = CancellationReason::Failed{messages::collection_size_exceeded()};
                failed = true;
            }
        }
    }
    if (failed) return reasons;
    effects.writes = std::move(planned);
    return effects;
}

// Reads the table states again to price the writes, so it has to run while the tables are still
// locked.
TransactWriteOutcome outcome(const LockedTables& tables,
                             const std::vector<CommittedWrite>& committed,
                             const std::vector<ConsumedCapacity>& checks, ReturnCapacity capacity,
                             bool collection_metrics) {
    TransactWriteOutcome out;
    if (capacity != ReturnCapacity::NONE) {
        std::vector<ConsumedCapacity> consumed;
        consumed.reserve(committed.size() + checks.size());
        for (const auto& write : committed) {
            consumed.push_back(
                commits::write_capacity(commits::locked_state(tables, write.table), write.change)
                    .doubled());
        }
        // Checks have no committed write behind them, so their capacity is added separately before
        // the entries are merged per table.
        for (const auto& check : checks) consumed.push_back(check.doubled());
        out.capacity = commits::per_table(capacity, consumed);
    }
    out.metrics = commits::metrics(tables, committed, collection_metrics);
    return out;
}

}  // namespace quoravin::services::dynamodb::transact_write

namespace quoravin::services::dynamodb {

namespace transactions = models::dynamodb::transactions;
using transact_actions::KeyedAction;
using transact_actions::ParsedAction;

// Parsing, the size check and table resolution happen before the token is looked at, so a repeated
// request with a token can still be refused by any of them.
transactions::TransactWriteResult Items::transact_write_items(const Region& region,
                                                              transactions::TransactWrite request) {
    std::vector<ParsedAction> actions;
    actions.reserve(request.actions.size());
    for (const auto& action : request.actions) actions.push_back(transact_actions::parse(action));
    if (transact_actions::aggregate_bytes(actions) > state_.limits().transaction_size) {
        throw models::dynamodb::messages::batches::transaction_too_large();
    }
    std::vector<const TableRef*> refs;
    refs.reserve(request.actions.size());
    for (const auto& action : request.actions) refs.push_back(&action.table);
    const auto tables = tables::resolved_tables(state_, region, refs);
    // Captures locals by reference, so it must not be kept beyond this call.
    const auto run = [&] {
        return run_transaction(tables, actions, request.capacity, request.collection_metrics);
    };
    if (!request.token) return run();
    return transact_tokens_->once(std::string(region.name()), *request.token, request, run);
}

// The locks are taken once and held to the end, so what settlement decided still holds when the
// writes are committed.
transactions::TransactWriteResult Items::run_transaction(const TableSet& tables,
                                                         const std::vector<ParsedAction>& actions,
                                                         ReturnCapacity capacity,
                                                         bool collection_metrics) {
    // Declared before the locks, so replaced items are freed after the tables are unlocked.
    std::vector<commits::CommittedWrite> committed;
    auto locked = table_state::lock_set(tables);
    tables::all_usable(locked);
    std::vector<KeyedAction> keyed;
    keyed.reserve(actions.size());
    // Each keyed action points into `actions`, which must therefore outlive `keyed` and not be
    // resized.
    for (const auto& action : actions) {
        keyed.push_back(transact_actions::keyed(commits::locked_state(locked, action.table), action,
                                                state_.limits()));
    }
    // Condition checks count too, so a check and a put on the same item are refused. With one
    // action per item, settlement can judge each against the stored state without regard to the
    // others.
    std::set<std::pair<TableName, models::dynamodb::PrimaryKey>> seen;
    for (const auto& action : keyed) {
        if (!seen.emplace(action.action->table, action.key).second) {
            throw models::dynamodb::messages::batches::one_item_twice();
        }
    }
    auto settlement = transact_write::settled(locked, keyed, state_.limits());
    if (auto* reasons = std::get_if<std::vector<transactions::CancellationReason>>(&settlement)) {
        return transactions::Cancelled{std::move(*reasons)};
    }
    auto& effects = std::get<transact_write::Effects>(settlement);
    // Only the writes are moved out; effects.checks is still needed for the outcome below.
    committed = commits::commit_all(locked, std::move(effects.writes), state_.clock()->now());
    return transact_write::outcome(locked, committed, effects.checks, capacity,
                                   collection_metrics);
}

}  // namespace quoravin::services::dynamodb
