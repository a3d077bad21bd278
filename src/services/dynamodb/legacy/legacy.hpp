// Translation of the legacy request members (Expected, AttributeUpdates, KeyConditions and the
// QueryFilter / ScanFilter conditions) into the same condition and update trees the expression
// parsers build, so that evaluation has one path. Every refusal is a "ValidationException" in
// the legacy wording. Stateless free functions; safe from any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "models/dynamodb/conditions.hpp"
#include "services/dynamodb/expression/ast.hpp"
#include "services/dynamodb/expression/key_condition.hpp"

namespace quoravin::services::dynamodb::legacy {

namespace ast = expression::ast;
using models::dynamodb::conditions::AttributeUpdate;
using models::dynamodb::conditions::ComparisonOperator;
using models::dynamodb::conditions::ConditionalOperator;
using models::dynamodb::conditions::ExpectedAttribute;
using models::dynamodb::conditions::LegacyCondition;
using models::dynamodb::value::AttributeValue;

// One operator applied to `path` with its value list, after the argument count and type rules.
ast::Condition compared(ComparisonOperator op, const ast::Path& path,
                        const std::vector<AttributeValue>& values);

// One Expected entry, on the top-level attribute it names.
ast::Condition expected_condition(const ExpectedAttribute& entry);

// The conditions joined from left to right with And or Or; nothing for an empty list.
std::optional<ast::Condition> joined(std::vector<ast::Condition> conditions,
                                     ConditionalOperator op);

// A whole Expected member joined by its ConditionalOperator; nothing when it is empty.
std::optional<ast::Condition> expected_conditions(const std::vector<ExpectedAttribute>& entries,
                                                  ConditionalOperator op);

// QueryFilter or ScanFilter joined by the request's ConditionalOperator.
std::optional<ast::Condition> filter_conditions(const std::vector<LegacyCondition>& conditions,
                                                ConditionalOperator op);

// KeyConditions as one And-joined condition, before the key rules; `partition_key` names the
// queried table's or index's partition key for the missing-key message.
ast::Condition key_condition_tree(const std::vector<LegacyCondition>& conditions,
                                  std::string_view partition_key);

// KeyConditions checked against the key schema of the table or index queried.
expression::key_condition::KeyCondition key_conditions(
    const std::vector<LegacyCondition>& conditions, const models::dynamodb::key::KeySchema& schema);

// AttributeUpdates (ascending names) as one update expression.
ast::UpdateExpression attribute_updates(const std::vector<AttributeUpdate>& updates);

}  // namespace quoravin::services::dynamodb::legacy
