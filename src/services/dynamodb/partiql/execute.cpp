/*
 * Runs one PartiQL statement against the stored items. The text is parsed into a syntax tree,
 * which is then dispatched by kind: a SELECT is planned as a single-item lookup, a query or a
 * scan, while other accepted statements are compiled into a guarded put, update or delete. Both
 * planning and compiling need key schemas, so these are copied out of the catalog first. A refusal
 * leaves as an exception, except that a failed guard on an update or delete is returned as a
 * value.
 */
#include "services/dynamodb/partiql/execute.hpp"

#include <memory>
#include <utility>

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/expression/projection.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/partiql/compile.hpp"
#include "services/dynamodb/partiql/component.hpp"
#include "services/dynamodb/partiql/parser/parser.hpp"
#include "services/dynamodb/partiql/plan.hpp"
#include "services/dynamodb/reads/reads.hpp"
#include "services/dynamodb/recent/recent.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::partiql::execute {

models::dynamodb::statements::StatementOutcome written_items(
    const models::dynamodb::items::WriteOutcome& outcome) {
    models::dynamodb::statements::StatementOutcome out;
    if (outcome.attributes) out.items.push_back(outcome.attributes);
    out.capacity = outcome.capacity;
    return out;
}

}  // namespace quoravin::services::dynamodb::partiql::execute

namespace quoravin::services::dynamodb {

namespace partiql_messages = models::dynamodb::messages::partiql;
using models::dynamodb::reads::Select;
using statement_records::StatementOptions;
using statement_records::StatementOutcome;
using statement_records::StatementResult;

Statements::Statements(DynamoDbComponents& ddb)
    : Component(ddb), statement_tokens_(std::make_shared<StatementTokens>(ddb.clock())) {}

Statements::~Statements() = default;

// Parsing comes first, so a malformed statement or a wrong parameter count is refused before any
// table is looked up. The request is taken by value so that its start key can be moved into the
// options.
StatementResult Statements::execute_statement(const Region& region,
                                              statement_records::StatementRequest request) {
    const partiql::ast::Statement statement = partiql::parser::parse(request.statement);
    StatementOptions options;
    options.start_key = std::move(request.start_key);
    options.limit = request.limit;
    options.consistent_read = request.consistent_read;
    options.return_old_on_failure = request.return_old_on_failure;
    options.capacity = request.capacity;
    return run_statement(region, statement, options);
}

// Works from a parsed statement and keeps only references to it, so the caller must hold the tree
// until this returns.
StatementResult Statements::run_statement(const Region& region,
                                          const partiql::ast::Statement& statement,
                                          const StatementOptions& options) {
    namespace ast = partiql::ast;
    namespace plan = partiql::plan;
    namespace compile = partiql::compile;
    if (const auto* select = std::get_if<ast::Select>(&statement.node)) {
        // With an index named, planning uses that index's key schema instead of the table's,
        // because the same WHERE can be a key condition for one and a plain filter for the other.
        // An unknown table or index throws here, before a plan is made.
        const auto [table, index] = key_schemas(region, select->source.table, select->source.index);
        auto chosen = plan::read_plan(*select, index ? *index : table);
        // get_statement is given the table but not the index, so this branch relies on the planner
        // choosing a lookup only where the table's own key identifies the item. Limit and start
        // key aren't passed on: a lookup gives at most one item and no key to continue from.
        if (auto* lookup = std::get_if<plan::Lookup>(&chosen)) {
            return get_statement(region, *select, lookup->key, lookup->filter,
                                 options.consistent_read, options.capacity);
        }
        if (auto* query = std::get_if<plan::QueryPlan>(&chosen)) {
            return page_statement(region, *select, query->key_condition, query->filter,
                                  query->forward, options);
        }
        // The remaining plan is a scan, told apart from a query by the missing key condition. The
        // direction passed here has no effect, as page_statement hands it only to queries.
        return page_statement(region, *select, std::nullopt, std::get<plan::ScanPlan>(chosen).filter,
                              true, options);
    }
    if (std::holds_alternative<ast::Exists>(statement.node)) {
        throw partiql_messages::exists_outside_transaction();
    }
    const TableRef target{statement.table()};
    // Fetching the schema also checks that the table exists and is usable, so those errors come
    // before any the compiler raises.
    const auto write = compile::compiled(statement, table_schema(region, statement.table()),
                                         options.return_old_on_failure);
    WriteReturns returns;
    returns.capacity = options.capacity;
    item_records::WriteResult result;
    // An INSERT leaves the returned values at their default; the update and delete branches copy
    // the statement's RETURNING choice instead.
    if (const auto* put = std::get_if<compile::Put>(&write)) {
        result = state_.items().put_guarded(region, target, put->item, put->guard, returns);
        // The guard only refuses an existing key.
        if (std::holds_alternative<ConditionFailed>(result)) throw partiql_messages::duplicate_item();
    } else if (const auto* update = std::get_if<compile::Update>(&write)) {
        // The compiled form and the syntax node must be of the same kind: std::get throws
        // std::bad_variant_access if an Update was compiled from anything but an ast::Update. The
        // delete branch below depends on the same pairing.
        returns.values = std::get<ast::Update>(statement.node).returning;
        result = state_.items().update_guarded(region, target, update->key, update->update,
                                               update->guard, returns);
    } else {
        const auto& remove = std::get<compile::Delete>(write);
        returns.values = std::get<ast::Delete>(statement.node).returning;
        result = state_.items().delete_guarded(region, target, remove.key, remove.guard, returns);
    }
    // Reached only for updates and deletes, since a put's failed guard has already become the
    // duplicate-item error.
    if (auto* failed = std::get_if<ConditionFailed>(&result)) return std::move(*failed);
    return partiql::execute::written_items(std::get<WriteOutcome>(result));
}

StatementOutcome Statements::get_statement(const Region& region, const partiql::ast::Select& select,
                                           const Item& key,
                                           const std::optional<expression::ast::Condition>& filter,
                                           bool consistent_read, ReturnCapacity capacity) const {
    auto read = state_.items().stored_item(region, TableRef{select.source.table}, key,
                                           consistent_read, capacity);
    StatementOutcome out;
    // Capacity is taken before the filter is tried, so a read whose item is filtered out still
    // reports what it consumed.
    out.capacity = std::move(read.capacity);
    // The order matters: the filter is evaluated only once an item is known to exist. A missing
    // item and a filtered-out one both give an empty list, not an error.
    if (read.item && (!filter || filter->matches(*read.item))) {
        if (select.projection) {
            // A projection builds a new item and leaves the stored one untouched; without one, the
            // pointer that was read is passed on as it is.
            out.items.push_back(std::make_shared<const Item>(
                expression::projection::apply(*select.projection, *read.item)));
        } else {
            out.items.push_back(std::move(read.item));
        }
    }
    return out;
}

StatementOutcome Statements::page_statement(
    const Region& region, const partiql::ast::Select& select,
    const std::optional<expression::ast::Condition>& key_condition,
    const std::optional<expression::ast::Condition>& filter, bool forward,
    const StatementOptions& options) const {
    reads::ReadShape shape;
    shape.filter = filter;
    if (select.projection) shape.projection.emplace(*select.projection);
    shape.limit = options.limit;
    shape.consistent_read = options.consistent_read;
    // PartiQL filters on key attributes freely: its WHERE is one condition.
    shape.keys_may_be_filtered = true;
    shape.capacity = options.capacity;
    // An explicit projection wins over the index. SELECT * on an index asks for the attributes
    // projected into it, and SELECT * on a table asks for whole items.
    shape.select = select.projection      ? Select::SPECIFIC_ATTRIBUTES
                   : select.source.index ? Select::ALL_PROJECTED_ATTRIBUTES
                                         : Select::ALL_ATTRIBUTES;
    const read_records::ReadTarget target{TableRef{select.source.table}, select.source.index,
                                          options.start_key};
    read_records::ReadPage page =
        key_condition ? state_.items().query_parsed(
                            region, target, ParsedKeyConditions{*key_condition}, shape, forward)
                      : state_.items().scan_parsed(region, target, shape, std::nullopt);
    StatementOutcome out;
    // The items may be absent, which leaves the list empty. The last evaluated key is copied over
    // regardless, because a page whose items were all filtered out can still have more pages after
    // it.
    if (page.items) out.items = std::move(*page.items);
    out.last_evaluated_key = std::move(page.last_evaluated_key);
    out.capacity = std::move(page.capacity);
    return out;
}

std::pair<KeySchema, std::optional<KeySchema>> Statements::key_schemas(
    const Region& region, const TableName& table, const std::optional<std::string>& index) const {
    // One shared hold both checks the table's status and copies its schemas.
    const auto found = state_.catalog()->find(region, table);
    if (!found) throw models::dynamodb::messages::resource_not_found();
    const auto reading = found->read();
    tables::usable(reading->description);
    // The second schema stays empty when no index was asked for, which is how run_statement knows
    // to plan against the table.
    std::pair<KeySchema, std::optional<KeySchema>> out{reading->description.key_schema, std::nullopt};
    if (!index) return out;
    for (const auto& candidate : reading->description.indexes) {
        // An index being deleted is treated as if it didn't exist; any other status is accepted
        // here.
        if (candidate.name == *index && candidate.status != TableStatus::DELETING) {
            out.second = candidate.key_schema;
            return out;
        }
    }
    // A named index that isn't matched ends here, so an empty second schema never stands for a
    // failed search.
    throw models::dynamodb::messages::indexes::index_not_found(*index);
}

KeySchema Statements::table_schema(const Region& region, const TableName& table) const {
    return key_schemas(region, table, std::nullopt).first;
}

}  // namespace quoravin::services::dynamodb
