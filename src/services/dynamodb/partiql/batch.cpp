// Statements::batch_execute_statement: up to 25 statements, all reads or all writes, each parsed
// and run on its own; one statement's failure is its own entry and the others still run.
#include <utility>

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/commits/commits.hpp"
#include "services/dynamodb/partiql/component.hpp"
#include "services/dynamodb/partiql/parser/parser.hpp"
#include "services/dynamodb/partiql/plan.hpp"

namespace quoravin::services::dynamodb {

namespace {

using ParsedEntry = std::variant<partiql::ast::Statement, AwsError>;

// A batch entry carries at most one item, so only the first is taken, and a null item reports a
// statement that returned none.
statement_records::BatchStatementResult batch_success(const TableName& table,
                                                      const statement_records::StatementOutcome& outcome) {
    return statement_records::BatchSuccess{
        table, outcome.items.empty() ? nullptr : outcome.items.front()};
}

}  // namespace

statement_records::BatchStatementsOutcome Statements::batch_execute_statement(
    const Region& region, statement_records::BatchStatements request) {
    namespace ast = partiql::ast;
    std::vector<ParsedEntry> parsed;
    parsed.reserve(request.statements.size());
    std::size_t reads = 0;
    std::size_t understood = 0;
    // Each statement adds exactly one element, a tree or its parse error, so parsed[i] keeps
    // matching request.statements[i] in the second loop.
    for (const auto& entry : request.statements) {
        try {
            parsed.emplace_back(partiql::parser::parse(entry.statement));
            ++understood;
            if (std::get<ast::Statement>(parsed.back()).is_select()) ++reads;
        } catch (AwsError& error) {
            parsed.emplace_back(std::move(error));
        }
    }
    // Statements that failed to parse count on neither side. Two SELECTs and an INSERT give 2 of 3
    // and refuse the whole batch before anything runs; two SELECTs and a parse failure give 2 of 2
    // and go on. EXISTS is not counted as a read.
    if (reads > 0 && reads < understood) throw models::dynamodb::messages::partiql::mixed_batch();

    statement_records::BatchStatementsOutcome out;
    out.responses.reserve(parsed.size());
    std::vector<models::dynamodb::capacity::ConsumedCapacity> consumed;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        if (auto* error = std::get_if<AwsError>(&parsed[i])) {
            // No table is given, since a statement that did not parse names none.
            out.responses.emplace_back(statement_records::BatchFailure{std::nullopt, std::move(*error)});
            continue;
        }
        const auto& statement = std::get<ast::Statement>(parsed[i]);
        const auto& entry = request.statements[i];
        const TableName table = statement.table();
        try {
            std::optional<statement_records::StatementOutcome> outcome;
            if (const auto* select = std::get_if<ast::Select>(&statement.node)) {
                // Reads in a batch are single-key lookups on the table itself, so naming an index
                // is refused. The throw is caught below and becomes this entry's failure only.
                if (select->source.index) {
                    throw models::dynamodb::messages::partiql::missing_key_equality();
                }
                auto keyed = partiql::plan::keyed(select->condition, table_schema(region, table));
                outcome = get_statement(region, *select, keyed.key, keyed.condition,
                                        entry.consistent_read, ReturnCapacity::INDEXES);
            } else {
                statement_records::StatementOptions options;
                options.consistent_read = entry.consistent_read;
                options.return_old_on_failure = entry.return_old_on_failure;
                // Asked for whatever the request's own setting is; that setting is applied once,
                // when per_table combines the entries.
                options.capacity = ReturnCapacity::INDEXES;
                auto result = run_statement(region, statement, options);
                // A failed condition comes back as a value, not as an exception, so it needs its
                // own path into the responses.
                if (auto* failed = std::get_if<item_records::ConditionFailed>(&result)) {
                    out.responses.emplace_back(
                        statement_records::BatchFailure{table, std::move(*failed)});
                    continue;
                }
                outcome = std::move(std::get<statement_records::StatementOutcome>(result));
            }
            // Only statements that succeeded reach this line, so failed entries add nothing to the
            // reported capacity.
            if (outcome->capacity) consumed.push_back(outcome->capacity->consumed);
            out.responses.push_back(batch_success(table, *outcome));
        } catch (AwsError& error) {
            out.responses.emplace_back(statement_records::BatchFailure{table, std::move(error)});
        }
    }
    out.capacity = commits::per_table(request.capacity, consumed);
    return out;
}

}  // namespace quoravin::services::dynamodb
