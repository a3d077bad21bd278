/*
 * Turns a Query request into one page of a single partition. The request's names and values become
 * substitutions, the key conditions are taken in either request style, and the remaining read
 * options are parsed into a shape. The key conditions stay unresolved until read_page supplies a
 * view, because only its schema tells which attributes are the keys. The view then yields the
 * partition's items from the start key in the asked direction.
 */
#include "services/dynamodb/query/query.hpp"

#include <utility>

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/expression/parser/condition.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/legacy/legacy.hpp"
#include "services/dynamodb/reads/reads.hpp"

namespace quoravin::services::dynamodb {

namespace messages = models::dynamodb::messages;
using expression::key_condition::KeyCondition;
using read_records::ReadPage;

namespace query {

view::Position start_within(const view::ItemView& view, const models::dynamodb::Item& start_key,
                            const KeyCondition& condition) {
    auto position = view.position(start_key);
    if (!(position.partition == condition.partition)) throw messages::start_key_outside_query();
    // The sort test applies only when both sides have one. With a condition of sort > 5, a start
    // key at 3 is refused, as no page of this query could have ended there.
    if (condition.sort && position.sort && !condition.sort->matches(*position.sort)) {
        throw messages::start_key_outside_query();
    }
    return position;
}

}  // namespace query

ReadPage Items::query(const Region& region, read_records::Query request) const {
    auto& read = request.read;
    // This empties read.attributes. ReadShape::parse, given the same read below, takes names and
    // values from substitutions instead.
    const auto substitutions = expression::Substitutions::of(std::move(read.attributes.names),
                                                             std::move(read.attributes.values));
    ParsedKeyConditions key_conditions;
    // Stays empty for legacy conditions. For an expression it carries the substitutions the key
    // condition used, so that the shape does not refuse them as unused.
    expression::References used;
    if (auto* text = std::get_if<read_records::KeyConditionText>(&request.key_conditions)) {
        auto parsed = expression::parser::condition(
            expression::parser::ExpressionKind::KeyCondition, text->text, substitutions);
        key_conditions = std::move(parsed.value);
        used = std::move(parsed.references);
    } else {
        key_conditions = std::move(
            std::get<std::vector<models::dynamodb::conditions::LegacyCondition>>(
                request.key_conditions));
    }
    const auto shape = reads::ReadShape::parse(read, substitutions, used, reads::ReadMode::Query);
    const read_records::ReadTarget target{read.table, read.index,
                                          std::move(read.exclusive_start_key)};
    return query_parsed(region, target, key_conditions, shape, request.forward);
}

ReadPage Items::query_parsed(const Region& region, const read_records::ReadTarget& target,
                             const ParsedKeyConditions& key_conditions,
                             const reads::ReadShape& shape, bool forward) const {
    return read_page(region, target, shape, [&](const view::ItemView& view) {
        const auto& schema = view.schema();
        KeyCondition condition =
            std::holds_alternative<expression::ast::Condition>(key_conditions)
                ? expression::key_condition::key_condition_of(
                      std::get<expression::ast::Condition>(key_conditions), schema)
                : legacy::key_conditions(
                      std::get<std::vector<models::dynamodb::conditions::LegacyCondition>>(
                          key_conditions),
                      schema);
        // Done after the key condition is resolved, so an error in that condition is reported
        // before one in the filter.
        shape.keys_unfiltered(schema);
        std::optional<view::Position> start;
        if (target.exclusive_start_key) {
            // Must run before the return below, which moves the sort condition away.
            start = query::start_within(view, *target.exclusive_start_key, condition);
        }
        return view.partition(condition.partition, std::move(condition.sort), std::move(start),
                              forward);
    });
}

}  // namespace quoravin::services::dynamodb
