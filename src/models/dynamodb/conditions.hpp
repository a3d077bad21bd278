// The decoded condition and update members of DynamoDB item requests, in both request styles
// (expression texts and the older structured members), and the per-operation tables that say
// which members belong to which style. Plain values and constant tables; safe to share
// read-only between threads.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/dynamodb/enumerations.hpp"
#include "models/dynamodb/names.hpp"
#include "models/dynamodb/value.hpp"

namespace quoravin::models::dynamodb::conditions {

using names::AttributeName;
using value::AttributeValue;

// One entry of KeyConditions, QueryFilter or ScanFilter; `values` is empty when the request
// gave no AttributeValueList.
struct LegacyCondition {
    AttributeName name;
    ComparisonOperator op = ComparisonOperator::EQ;
    std::vector<AttributeValue> values;
    bool operator==(const LegacyCondition&) const = default;
};

// One entry of Expected; which combinations mean something is decided by the translation.
struct ExpectedAttribute {
    AttributeName name;
    std::optional<AttributeValue> value;
    std::optional<bool> exists;
    std::optional<ComparisonOperator> op;
    std::optional<std::vector<AttributeValue>> values;
    bool operator==(const ExpectedAttribute&) const = default;
};

enum class UpdateAction { PUT, ADD, DELETE };

// One entry of AttributeUpdates.
struct AttributeUpdate {
    AttributeName name;
    std::optional<AttributeValue> value;
    UpdateAction action = UpdateAction::PUT;
    bool operator==(const AttributeUpdate&) const = default;
};

// ExpressionAttributeNames ("#x" -> name) and ExpressionAttributeValues (":x" -> value); both
// empty when the request has none.
struct ExpressionAttributes {
    std::map<std::string, std::string> names;
    std::map<std::string, AttributeValue> values;
    bool operator==(const ExpressionAttributes&) const = default;
};

// The condition of a write: none, a ConditionExpression text, or Expected with its operator.
struct NoCondition {
    bool operator==(const NoCondition&) const = default;
};
struct ConditionText {
    std::string text;
    bool operator==(const ConditionText&) const = default;
};
struct LegacyGuard {
    std::vector<ExpectedAttribute> expected;  // ascending attribute names
    ConditionalOperator op = ConditionalOperator::AND;
    bool operator==(const LegacyGuard&) const = default;
};
using WriteCondition = std::variant<NoCondition, ConditionText, LegacyGuard>;

// A write's guard with the request's substitutions; `return_old` is set when a failed
// condition is to return the stored item (ReturnValuesOnConditionCheckFailure ALL_OLD).
struct WriteGuard {
    WriteCondition condition;
    ExpressionAttributes attributes;
    bool return_old = false;
    bool operator==(const WriteGuard&) const = default;
};

// The update of UpdateItem: none, an UpdateExpression text, or AttributeUpdates (ascending names).
struct NoUpdate {
    bool operator==(const NoUpdate&) const = default;
};
struct UpdateText {
    std::string text;
    bool operator==(const UpdateText&) const = default;
};
using ItemUpdate = std::variant<NoUpdate, UpdateText, std::vector<AttributeUpdate>>;

// The projection of a read: every attribute, an AttributesToGet list (request order), or a
// ProjectionExpression text.
struct AllAttributes {
    bool operator==(const AllAttributes&) const = default;
};
struct ProjectionText {
    std::string text;
    bool operator==(const ProjectionText&) const = default;
};
using ReadProjection = std::variant<AllAttributes, std::vector<AttributeName>, ProjectionText>;

// Which members of one operation belong to which request style, each list in the order its
// names are reported, and the text that completes the "values without expressions" message
// (empty when the operation has no ExpressionAttributeValues member).
struct ExpressionParameters {
    std::vector<std::string_view> non_expression;
    std::vector<std::string_view> expression;
    std::string_view completion;
};

// One table per operation (per action or table for batches and transactions).
namespace parameters {
extern const ExpressionParameters get_item;
extern const ExpressionParameters put_item;
extern const ExpressionParameters delete_item;
extern const ExpressionParameters update_item;
extern const ExpressionParameters scan;
extern const ExpressionParameters query;
extern const ExpressionParameters batch_get;
extern const ExpressionParameters transact_get;
extern const ExpressionParameters transact_update;
// The ConditionCheck, Put and Delete actions of TransactWriteItems.
extern const ExpressionParameters transact_write;
extern const ExpressionParameters vector_search;
}  // namespace parameters

}  // namespace quoravin::models::dynamodb::conditions
