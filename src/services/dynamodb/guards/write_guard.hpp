// The decoded guard of one write request: the condition as the request gave it (still text, or
// the legacy Expected entries), the request's substitution maps and the return-old-item flag.
// Filled by the request decoders, turned into a condition tree by ParsedGuard::parse. Plain
// values: copies are deep, safe to share read-only between threads.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "models/dynamodb/enumerations.hpp"
#include "models/dynamodb/names.hpp"
#include "models/dynamodb/value.hpp"

namespace quoravin::services::dynamodb::guards {

using models::dynamodb::AttributeName;
using models::dynamodb::AttributeValue;
using models::dynamodb::conditions::ComparisonOperator;
using models::dynamodb::conditions::ConditionalOperator;

// One entry of the legacy Expected member. Which combinations are allowed is decided when the
// entry is translated, not here.
struct ExpectedAttribute {
    AttributeName name;
    std::optional<AttributeValue> value;
    std::optional<bool> exists;
    std::optional<ComparisonOperator> comparison_operator;
    std::optional<std::vector<AttributeValue>> attribute_value_list;

    bool operator==(const ExpectedAttribute&) const = default;
};

// ExpressionAttributeNames and ExpressionAttributeValues; an absent member is an empty map.
struct ExpressionAttributes {
    std::map<std::string, std::string> names;             // "#n" -> attribute name
    std::map<std::string, AttributeValue> values;         // ":v" -> value

    bool operator==(const ExpressionAttributes&) const = default;
};

// The write is unconditional.
struct NoCondition {
    bool operator==(const NoCondition&) const = default;
};

// The ConditionExpression text, not yet parsed.
struct ExpressionCondition {
    std::string text;
    bool operator==(const ExpressionCondition&) const = default;
};

// Expected with its ConditionalOperator; the entries in ascending order of attribute names.
struct LegacyCondition {
    std::vector<ExpectedAttribute> expected;
    ConditionalOperator conditional_operator = ConditionalOperator::AND;
    bool operator==(const LegacyCondition&) const = default;
};

using WriteCondition = std::variant<NoCondition, ExpressionCondition, LegacyCondition>;

struct WriteGuard {
    WriteCondition condition;
    ExpressionAttributes attributes;
    // ReturnValuesOnConditionCheckFailure was ALL_OLD: a failed check carries the stored item.
    bool return_old_item = false;

    bool operator==(const WriteGuard&) const = default;
};

}  // namespace quoravin::services::dynamodb::guards
