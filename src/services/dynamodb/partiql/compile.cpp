/*
 * Turns a parsed PartiQL write into a guarded put, update or delete. The WHERE is split by
 * plan::keyed into the key it fixes and the remaining condition, which goes into the guard. INSERT
 * has no WHERE, so its guard tests only that the key is free.
 */
#include "services/dynamodb/partiql/compile.hpp"

#include <stdexcept>

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/expression/overlap.hpp"
#include "services/dynamodb/partiql/plan.hpp"

namespace quoravin::services::dynamodb::partiql::compile {

namespace messages = models::dynamodb::messages::partiql;

namespace {

// An item always has its partition key attribute, so testing that attribute tests whether the item
// exists.
expr::Condition partition_exists(const KeySchema& schema, bool exists) {
    expr::Path key = expr::Path::attribute(schema.hash.name);
    if (exists) return expr::Condition{expr::ConditionFunction{expr::AttributeExists{std::move(key)}}};
    return expr::Condition{expr::ConditionFunction{expr::AttributeNotExists{std::move(key)}}};
}

}  // namespace

std::pair<Item, ParsedGuard> present_key(const std::optional<expr::Condition>& where,
                                         const KeySchema& schema, bool return_old_on_failure) {
    plan::KeyedWhere keyed = plan::keyed(where, schema);
    expr::Condition guard = partition_exists(schema, true);
    if (keyed.condition) {
        // With pk = 1 AND n > 2, the key is pk = 1 and the guard becomes attribute_exists(pk) AND
        // n > 2.
        guard = expr::Condition{expr::And{std::move(guard), std::move(*keyed.condition)}};
    }
    return {std::move(keyed.key), ParsedGuard{std::move(guard), return_old_on_failure}};
}

CompiledWrite compiled(const ast::Statement& statement, const KeySchema& schema,
                       bool return_old_on_failure) {
    if (const auto* insert = std::get_if<ast::Insert>(&statement.node)) {
        const auto* map = std::get_if<models::dynamodb::value::M>(&insert->item);
        if (map == nullptr) throw messages::insert_not_a_map(insert->item.tag());
        return Put{ParsedGuard{partition_exists(schema, false), false}, map->value};
    }
    if (const auto* update = std::get_if<ast::Update>(&statement.node)) {
        expression::disjoint_update(update->update);
        auto [key, guard] = present_key(update->condition, schema, return_old_on_failure);
        return Update{std::move(guard), std::move(key), update->update};
    }
    if (const auto* remove = std::get_if<ast::Delete>(&statement.node)) {
        // Unlike UPDATE, no existence test is added: a WHERE with nothing beyond the key leaves
        // the guard without a condition.
        plan::KeyedWhere keyed = plan::keyed(remove->condition, schema);
        return Delete{ParsedGuard{std::move(keyed.condition), return_old_on_failure},
                      std::move(keyed.key)};
    }
    // A logic_error rather than an AwsError, because a SELECT or EXISTS here breaks the caller's
    // precondition and is no fault of the request.
    throw std::logic_error("compiled takes INSERT, UPDATE or DELETE");
}

}  // namespace quoravin::services::dynamodb::partiql::compile
