// Statements: the PartiQL operations of the DynamoDB service: ExecuteStatement,
// BatchExecuteStatement and ExecuteTransaction.
// A component of the DynamoDB service, which owns it (one per service, never copied); safe to
// use from any thread: its state is the service's shared parts, which guard themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "services/dynamodb/types.hpp"
#include "services/engine/component.hpp"

namespace quoravin::services::dynamodb {

class DynamoDbComponents;

class Statements : engine::Component<DynamoDbComponents> {
  public:
    explicit Statements(DynamoDbComponents& ddb);
    ~Statements();

    // PartiQL (partiql/execute.cpp, batch.cpp, transaction.cpp). Each statement is parsed and
    // planned before any table is locked, then runs through the item operations (Items), so it
    // takes the locks they take and no lock spans two statements.
    statement_records::StatementResult execute_statement(
        const Region& region, statement_records::StatementRequest request);
    // Reads only or writes only, one result per statement; a statement's failure is its entry's.
    statement_records::BatchStatementsOutcome batch_execute_statement(
        const Region& region, statement_records::BatchStatements request);
    // Reads as one TransactGetItems, or writes as one transaction (EXISTS its condition checks),
    // a ClientRequestToken run at most once per region within ten minutes.
    std::variant<statement_records::StatementTransactionOutcome, transact_records::Cancelled>
    execute_transaction(const Region& region, statement_records::StatementTransaction request);

  private:
    statement_records::StatementResult run_statement(
        const Region& region, const partiql::ast::Statement& statement,
        const statement_records::StatementOptions& options);
    // A key lookup: the item under `key` when it passes `filter`, cut to the select list.
    statement_records::StatementOutcome get_statement(
        const Region& region, const partiql::ast::Select& select, const Item& key,
        const std::optional<expression::ast::Condition>& filter, bool consistent_read,
        ReturnCapacity capacity) const;
    // One Query page (with a key condition) or Scan page (without).
    statement_records::StatementOutcome page_statement(
        const Region& region, const partiql::ast::Select& select,
        const std::optional<expression::ast::Condition>& key_condition,
        const std::optional<expression::ast::Condition>& filter, bool forward,
        const statement_records::StatementOptions& options) const;
    // The key schema of the table, and of the index when one is named. A missing or unusable
    // table is "Requested resource not found", a missing index "The table does not have the
    // specified index".
    std::pair<KeySchema, std::optional<KeySchema>> key_schemas(
        const Region& region, const TableName& table,
        const std::optional<std::string>& index) const;
    KeySchema table_schema(const Region& region, const TableName& table) const;
    using StatementTokens =
        recent::RecentTransactions<statement_records::StatementTransaction,
                                   statement_records::StatementTransactionOutcome,
                                   transact_records::Cancelled>;

    const std::shared_ptr<StatementTokens> statement_tokens_;
};

}  // namespace quoravin::services::dynamodb
