// Statements::execute_transaction: up to 100 statements as one transaction, all SELECTs (one
// transactional read) or none (one transactional write, EXISTS its condition checks).
#include <functional>
#include <utility>

#include "models/dynamodb/messages.hpp"
#include "models/dynamodb/stored_item.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/partiql/compile.hpp"
#include "services/dynamodb/partiql/component.hpp"
#include "services/dynamodb/partiql/parser/parser.hpp"
#include "services/dynamodb/partiql/plan.hpp"
#include "services/dynamodb/recent/recent.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/transact_actions/transact_actions.hpp"
#include "services/dynamodb/transact_get/transact_get.hpp"

namespace quoravin::services::dynamodb {

namespace {

namespace partiql_text = models::dynamodb::messages::partiql;
using TransactionResult =
    std::variant<statement_records::StatementTransactionOutcome, transact_records::Cancelled>;

// Statements are parsed and their SELECTs counted before any table is consulted, and the count
// picks one of two paths. Reads become gets by full primary key and go to the items component in
// one call. Other statements become actions, each with a key or item and a guard, which are
// measured together and then run against tables resolved beforehand. On the write path a
// statement, its action and its cancellation reason share one index, so the order must be kept
// from start to end.
std::vector<transact_get::ParsedGet> transaction_gets(
    const std::vector<partiql::ast::Statement>& statements,
    const std::function<KeySchema(const TableName&)>& schema_of) {
    std::vector<transact_get::ParsedGet> gets;
    gets.reserve(statements.size());
    for (const auto& statement : statements) {
        const auto& select = std::get<partiql::ast::Select>(statement.node);
        // A transactional get addresses one item by the table's primary key, so a SELECT that
        // names an index is refused with the same error as one whose key is incomplete.
        if (select.source.index) throw partiql_text::missing_key_equality();
        // Throws unless equalities fix the whole key. Conditions beyond the key are kept: with key
        // pk and sk, WHERE pk = 'a' AND sk = 1 AND x = 2 yields that key and the condition x = 2.
        auto keyed = partiql::plan::keyed(select.condition, schema_of(select.source.table));
        std::optional<reads::Projected> projection;
        if (select.projection) projection.emplace(*select.projection);
        gets.push_back(transact_get::ParsedGet{TableRef{select.source.table}, std::move(keyed.key),
                                               std::move(projection), std::move(keyed.condition)});
    }
    return gets;
}

// Expects a statement that is not a SELECT. EXISTS is dealt with first because it becomes a check
// that writes nothing; the others go through compile::compiled. The return_old flag is handed to
// the compile step, which builds the guard.
transact_actions::ParsedAction transaction_action(const partiql::ast::Statement& statement,
                                                  const KeySchema& schema, bool return_old) {
    namespace ast = partiql::ast;
    namespace compile = partiql::compile;
    transact_actions::ParsedAction out;
    out.table = statement.table();
    if (const auto* exists = std::get_if<ast::Exists>(&statement.node)) {
        if (exists->select.source.index) throw partiql_text::missing_key_equality();
        auto [key, guard] = compile::present_key(exists->select.condition, schema, return_old);
        out.operation = transact_actions::ParsedCheck{std::move(key)};
        out.guard = std::move(guard);
        return out;
    }
    const auto* update = std::get_if<ast::Update>(&statement.node);
    const auto* remove = std::get_if<ast::Delete>(&statement.node);
    // Both pointers are null for an INSERT, which therefore passes. An UPDATE or DELETE is refused
    // here, before it is compiled, if it has a RETURNING other than NONE.
    if ((update != nullptr && update->returning != ReturnValues::NONE) ||
        (remove != nullptr && remove->returning != ReturnValues::NONE)) {
        throw partiql_text::returning_in_transaction();
    }
    // Not const, so that the item, key, update and guard can be moved out below instead of copied.
    auto write = compile::compiled(statement, schema, return_old);
    if (auto* put = std::get_if<compile::Put>(&write)) {
        out.operation = transact_actions::ParsedPut{models::dynamodb::StoredItem::make(std::move(put->item))};
        out.guard = std::move(put->guard);
    } else if (auto* changed = std::get_if<compile::Update>(&write)) {
        out.operation = transact_actions::ParsedUpdate{std::move(changed->key), std::move(changed->update)};
        out.guard = std::move(changed->guard);
    } else {
        auto& deleted = std::get<compile::Delete>(write);
        out.operation = transact_actions::ParsedDelete{std::move(deleted.key)};
        out.guard = std::move(deleted.guard);
    }
    return out;
}

}  // namespace

TransactionResult Statements::execute_transaction(const Region& region,
                                                  statement_records::StatementTransaction request) {
    std::vector<partiql::ast::Statement> statements;
    statements.reserve(request.statements.size());
    std::size_t reads = 0;
    for (const auto& entry : request.statements) {
        statements.push_back(partiql::parser::parse(entry.statement));
        if (statements.back().is_select()) ++reads;
    }
    // The transaction must be all SELECTs or none: one SELECT among three statements throws, three
    // of three go on as reads. An empty list has zero reads and takes the write path.
    if (reads > 0 && reads < statements.size()) throw partiql_text::mixed_transaction();
    const auto schema_of = [&](const TableName& table) { return table_schema(region, table); };

    // This path returns before the request token is looked at, so a token has no effect on reads.
    if (reads > 0) {
        auto got = state_.items().transact_get_parsed(
            region, transaction_gets(statements, schema_of), request.capacity);
        statement_records::StatementTransactionOutcome out;
        out.responses = std::move(got.responses);
        out.capacity = std::move(got.capacity);
        return out;
    }

    std::vector<transact_actions::ParsedAction> actions;
    actions.reserve(statements.size());
    for (std::size_t i = 0; i < statements.size(); ++i) {
        // The flag belongs to the single statement, not to the transaction, hence the lookup by
        // the same index.
        actions.push_back(transaction_action(statements[i], schema_of(statements[i].table()),
                                             request.statements[i].return_old_on_failure));
    }
    // The limit applies to the sum over the actions, and a total exactly at the limit is accepted.
    if (transact_actions::aggregate_bytes(actions) > state_.limits().transaction_size) {
        throw models::dynamodb::messages::batches::transaction_too_large();
    }
    std::vector<TableRef> targets;
    targets.reserve(actions.size());
    for (const auto& action : actions) targets.push_back(TableRef{action.table});
    // These pointers aim into targets, which must be complete before the first is taken and must
    // stay unchanged while they are in use; a reallocation would leave them dangling.
    std::vector<const TableRef*> refs;
    refs.reserve(targets.size());
    for (const auto& target : targets) refs.push_back(&target);
    // Done outside run, so tables are resolved before the token is consulted, including when a
    // request is repeated.
    const auto tables = tables::resolved_tables(state_, region, refs);

    const auto run = [&]() -> TransactionResult {
        auto result = state_.items().run_transaction(tables, actions, request.capacity, false);
        if (auto* cancelled = std::get_if<transact_records::Cancelled>(&result)) {
            // An INSERT's guard refuses only an existing key.
            for (std::size_t i = 0; i < cancelled->reasons.size(); ++i) {
                const bool insert = std::holds_alternative<partiql::ast::Insert>(statements[i].node);
                // Only a failed condition on an INSERT is reworded as a duplicate item. A failed
                // UPDATE in the same transaction keeps its ConditionFailed reason, and other
                // outcomes of an INSERT stay as they are.
                if (insert && std::holds_alternative<transact_records::CancellationReason::ConditionFailed>(
                                  cancelled->reasons[i].outcome)) {
                    cancelled->reasons[i] =
                        transact_records::CancellationReason::Failed{partiql_text::duplicate_item()};
                }
            }
            return std::move(*cancelled);
        }
        statement_records::StatementTransactionOutcome out;
        out.capacity = std::move(std::get<transact_records::TransactWriteOutcome>(result).capacity);
        return out;
    };
    // Without a token each call runs the transaction. With one, the run is left to the token
    // store, which gets the region name, the token and the whole request.
    if (!request.token) return run();
    return statement_tokens_->once(std::string(region.name()), *request.token, request, run);
}

}  // namespace quoravin::services::dynamodb
