/*
 * Turns the older request members into the condition and update trees that expressions also use.
 * Expected entries, filters and key conditions pass through compared, which checks the number and
 * types of the arguments before it builds a node, except that an Expected entry without an
 * operator is translated directly. The resulting conditions are then folded into one tree by
 * joined. Updates take a separate path that sorts each entry into a set, remove, add or delete
 * clause. A refusal is thrown at the first bad entry, so no partial tree reaches the caller.
 */
#include "services/dynamodb/legacy/legacy.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "models/dynamodb/messages.hpp"
#include "models/error.hpp"

namespace quoravin::services::dynamodb::legacy {

namespace messages = models::dynamodb::messages;
namespace value = models::dynamodb::value;

namespace {

// How many arguments an operator takes. The tree builder indexes into the argument list on the
// strength of this check.
enum class Arity { None, One, AtLeastOne, Two };
enum class Allowed { Any, StringOrBinary, Scalar };

Arity arity_of(ComparisonOperator op) {
    switch (op) {
        case ComparisonOperator::NOT_NULL:
        case ComparisonOperator::Null:
            return Arity::None;
        case ComparisonOperator::IN:
            return Arity::AtLeastOne;
        case ComparisonOperator::BETWEEN:
            return Arity::Two;
        // Every operator not named above compares with exactly one argument, CONTAINS and
        // NOT_CONTAINS included.
        default:
            return Arity::One;
    }
}

bool count_fits(Arity arity, std::size_t count) {
    switch (arity) {
        case Arity::None:
            return count == 0;
        case Arity::One:
            return count == 1;
        case Arity::AtLeastOne:
            return count >= 1;
        case Arity::Two:
            return count == 2;
    }
    return false;
}

// Which argument types an operator accepts. Sets, lists, maps, booleans and nulls pass only for EQ
// and NE.
Allowed allowed_of(ComparisonOperator op) {
    switch (op) {
        case ComparisonOperator::EQ:
        case ComparisonOperator::NE:
            return Allowed::Any;
        case ComparisonOperator::BEGINS_WITH:
            return Allowed::StringOrBinary;
        default:
            // Also reached for NOT_NULL and Null, where it has no effect because their argument
            // list must be empty.
            return Allowed::Scalar;
    }
}

bool type_fits(Allowed allowed, const AttributeValue& value) {
    const bool string_or_binary =
        std::holds_alternative<value::S>(value) || std::holds_alternative<value::B>(value);
    switch (allowed) {
        case Allowed::Any:
            return true;
        case Allowed::StringOrBinary:
            return string_or_binary;
        case Allowed::Scalar:
            return string_or_binary || std::holds_alternative<value::N>(value);
    }
    return false;
}

// Copies the value into shared, immutable storage, so the tree does not depend on the request's
// lifetime.
ast::Value literal(const AttributeValue& value) {
    return std::make_shared<const AttributeValue>(value);
}

ast::Operand path_operand(const ast::Path& path) { return ast::Operand{path}; }
ast::Operand value_operand(const AttributeValue& value) { return ast::Operand{literal(value)}; }

ast::Condition comparison(const ast::Path& path, ast::Comparator comparator,
                          const AttributeValue& value) {
    return ast::Condition{ast::Compare{path_operand(path), comparator, value_operand(value)}};
}

ast::Condition function(ast::ConditionFunction call) { return ast::Condition{std::move(call)}; }

// The operators a key condition may use at all. Which of them suits the partition key or the sort
// key is not decided here.
bool key_operator(ComparisonOperator op) {
    switch (op) {
        case ComparisonOperator::EQ:
        case ComparisonOperator::LE:
        case ComparisonOperator::LT:
        case ComparisonOperator::GE:
        case ComparisonOperator::GT:
        case ComparisonOperator::BEGINS_WITH:
        case ComparisonOperator::BETWEEN:
            return true;
        default:
            return false;
    }
}

}  // namespace

ast::Condition compared(ComparisonOperator op, const ast::Path& path,
                        const std::vector<AttributeValue>& values) {
    // The count must be checked first: the cases below read values[0] and values[1] without
    // looking at the size. An empty IN list is refused here as well.
    if (!count_fits(arity_of(op), values.size())) throw messages::legacy_argument_count(op);
    const Allowed allowed = allowed_of(op);
    // The first argument of a wrong type, in list order, is the one the error names.
    for (const AttributeValue& value : values) {
        if (!type_fits(allowed, value)) throw messages::legacy_argument_type(op, value.tag());
    }
    switch (op) {
        case ComparisonOperator::EQ:
            return comparison(path, ast::Comparator::Equal, values[0]);
        case ComparisonOperator::NE:
            return comparison(path, ast::Comparator::NotEqual, values[0]);
        case ComparisonOperator::LE:
            return comparison(path, ast::Comparator::LessOrEqual, values[0]);
        case ComparisonOperator::LT:
            return comparison(path, ast::Comparator::Less, values[0]);
        case ComparisonOperator::GE:
            return comparison(path, ast::Comparator::GreaterOrEqual, values[0]);
        case ComparisonOperator::GT:
            return comparison(path, ast::Comparator::Greater, values[0]);
        case ComparisonOperator::NOT_NULL:
            return function(ast::AttributeExists{path});
        case ComparisonOperator::Null:
            return function(ast::AttributeNotExists{path});
        case ComparisonOperator::CONTAINS:
            return function(ast::Contains{path, value_operand(values[0])});
        case ComparisonOperator::NOT_CONTAINS:
            // There is no node for this operator, so it is built as the negation of Contains.
            return ast::Condition{ast::Not{function(ast::Contains{path, value_operand(values[0])})}};
        case ComparisonOperator::BEGINS_WITH:
            return function(ast::BeginsWith{path, value_operand(values[0])});
        case ComparisonOperator::IN: {
            std::vector<ast::Operand> candidates;
            candidates.reserve(values.size());
            for (const AttributeValue& value : values) candidates.push_back(value_operand(value));
            return ast::Condition{ast::In{path_operand(path), std::move(candidates)}};
        }
        case ComparisonOperator::BETWEEN:
            // The first argument is the lower bound and the second the upper one, kept in the
            // order given.
            return ast::Condition{
                ast::Between{path_operand(path), value_operand(values[0]), value_operand(values[1])}};
    }
    // Every case above returns, so this is reached only by an operator value that has no case.
    throw messages::legacy_argument_count(op);
}

// An entry has two forms that may not be mixed: an operator with a value list, or Exists with a
// single value. In the second form a value alone means equality, and Exists false alone means that
// the attribute must be absent.
ast::Condition expected_condition(const ExpectedAttribute& entry) {
    const ast::Path path = ast::Path::attribute(entry.name);
    if (entry.op) {
        if (entry.exists) {
            throw messages::invalid_parameter("Exists and ComparisonOperator cannot be used together");
        }
        if (entry.value) {
            throw messages::invalid_parameter("Value and ComparisonOperator cannot be used together");
        }
        // A missing list counts as an empty one, which suits NOT_NULL and Null and is refused for
        // the other operators. Keeping the empty list static lets both sides of the choice be used
        // without a copy.
        static const std::vector<AttributeValue> no_values;
        return compared(*entry.op, path, entry.values ? *entry.values : no_values);
    }
    // Exists defaults to true, so an entry with neither member is refused for its missing value
    // instead of passing as no condition.
    if (entry.exists.value_or(true)) {
        if (!entry.value) {
            throw messages::invalid_parameter("Value must be provided when Exists is true");
        }
        return comparison(path, ast::Comparator::Equal, *entry.value);
    }
    if (entry.value) throw messages::invalid_parameter("Value cannot be used when Exists is false");
    return function(ast::AttributeNotExists{path});
}

// For a, b and c with AND the result is And(And(a, b), c). A single condition comes back
// unwrapped, and the tree gains one level for each further condition.
std::optional<ast::Condition> joined(std::vector<ast::Condition> conditions,
                                     ConditionalOperator op) {
    if (conditions.empty()) return std::nullopt;
    ast::Condition result = std::move(conditions.front());
    for (std::size_t i = 1; i < conditions.size(); ++i) {
        if (op == ConditionalOperator::OR) {
            result = ast::Condition{ast::Or{std::move(result), std::move(conditions[i])}};
        } else {
            result = ast::Condition{ast::And{std::move(result), std::move(conditions[i])}};
        }
    }
    return result;
}

std::optional<ast::Condition> expected_conditions(const std::vector<ExpectedAttribute>& entries,
                                                  ConditionalOperator op) {
    std::vector<ast::Condition> conditions;
    conditions.reserve(entries.size());
    for (const ExpectedAttribute& entry : entries) conditions.push_back(expected_condition(entry));
    return joined(std::move(conditions), op);
}

// Every filter entry names a top-level attribute: a dot in the name is part of the name, not a
// step into a map.
std::optional<ast::Condition> filter_conditions(const std::vector<LegacyCondition>& conditions,
                                                ConditionalOperator op) {
    std::vector<ast::Condition> translated;
    translated.reserve(conditions.size());
    for (const LegacyCondition& condition : conditions) {
        translated.push_back(
            compared(condition.op, ast::Path::attribute(condition.name), condition.values));
    }
    return joined(std::move(translated), op);
}

ast::Condition key_condition_tree(const std::vector<LegacyCondition>& conditions,
                                  std::string_view partition_key) {
    // This runs over all entries before any argument is checked, so NE with no arguments gets this
    // error and not the one about the argument count.
    for (const LegacyCondition& condition : conditions) {
        if (!key_operator(condition.op)) {
            throw AwsError("ValidationException",
                           "Attempted conditional constraint is not an indexable operation", 400);
        }
    }
    std::optional<ast::Condition> result = filter_conditions(conditions, ConditionalOperator::AND);
    // The joined result is missing only when the list was empty, and that is the one case that
    // uses the partition key's name.
    if (!result) throw messages::key_condition_missing(partition_key);
    return std::move(*result);
}

expression::key_condition::KeyCondition key_conditions(
    const std::vector<LegacyCondition>& conditions, const models::dynamodb::key::KeySchema& schema) {
    return expression::key_condition::key_condition_of(key_condition_tree(conditions, schema.hash.name),
                                                       schema);
}

// Each entry adds to exactly one of the four clause lists, and entries keep their relative order
// within a list.
ast::UpdateExpression attribute_updates(const std::vector<AttributeUpdate>& updates) {
    using models::dynamodb::conditions::UpdateAction;
    ast::UpdateExpression update;
    for (const AttributeUpdate& entry : updates) {
        ast::Path path = ast::Path::attribute(entry.name);
        // Without a value the entry can only mean removing the whole attribute; PUT and ADD have
        // nothing to write and are refused.
        if (!entry.value) {
            if (entry.action != UpdateAction::DELETE) {
                throw messages::invalid_parameter(
                    "Only DELETE action is allowed when no attribute value is specified");
            }
            update.remove.push_back(std::move(path));
            continue;
        }
        const AttributeValue& value = *entry.value;
        const bool is_set = std::holds_alternative<value::SS>(value) ||
                            std::holds_alternative<value::NS>(value) ||
                            std::holds_alternative<value::BS>(value);
        switch (entry.action) {
            case UpdateAction::PUT:
                update.set.push_back(
                    ast::Assignment{std::move(path), ast::UpdateOperand{literal(value)}});
                break;
            case UpdateAction::ADD:
                // ADD has three outcomes. A number or a set becomes an add clause, a list becomes
                // an assignment that appends, and any other type is refused.
                if (is_set || std::holds_alternative<value::N>(value)) {
                    update.add.push_back(ast::SetChange{std::move(path), literal(value)});
                } else if (std::holds_alternative<value::L>(value)) {
                    // Appends the elements, and makes the list when the attribute is missing.
                    static const ast::Value empty_list =
                        std::make_shared<const AttributeValue>(value::L{});
                    // The path is copied here because the assignment below still needs it. With
                    // [1, 2] stored and [3] given the result is [1, 2, 3]; with no attribute it is
                    // [3].
                    ast::UpdateOperand existing{ast::IfNotExists{path, ast::UpdateOperand{empty_list}}};
                    ast::UpdateOperand appended{
                        ast::ListAppend{std::move(existing), ast::UpdateOperand{literal(value)}}};
                    update.set.push_back(ast::Assignment{std::move(path), std::move(appended)});
                } else {
                    throw messages::legacy_add_type(value.tag());
                }
                break;
            case UpdateAction::DELETE:
                // With a value, DELETE takes members out of a set and leaves the rest, so the
                // value itself has to be a set.
                if (!is_set) {
                    throw messages::invalid_parameter(fmt::format(
                        "DELETE action with value is not supported for the type {}", value.tag()));
                }
                update.delete_.push_back(ast::SetChange{std::move(path), literal(value)});
                break;
        }
    }
    return update;
}

}  // namespace quoravin::services::dynamodb::legacy
