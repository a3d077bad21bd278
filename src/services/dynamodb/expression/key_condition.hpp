// Key conditions of a Query: the partition value that a parsed KeyConditionExpression requires
// and the test on the sort key, checked against the key schema of the table or index queried.
// Plain values and pure functions; safe to share between threads once built.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "models/dynamodb/key.hpp"
#include "models/dynamodb/value.hpp"
#include "services/dynamodb/expression/ast.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::expression::key_condition {

// One conjunct reduced to an attribute name and its test.
struct Comparison {
    ast::Comparator comparator = ast::Comparator::Equal;
    ast::Value value;
};
struct Range {
    ast::Value low;
    ast::Value high;
};
struct Prefix {
    ast::Value prefix;
};
using Test = std::variant<Comparison, Range, Prefix>;

struct KeyTerm {
    std::string name;
    Test test;
};

// A bound of an ordered walk over sort values.
struct Included {
    KeyValue value;
    bool operator==(const Included&) const = default;
};
struct Excluded {
    KeyValue value;
    bool operator==(const Excluded&) const = default;
};
struct Unbounded {
    bool operator==(const Unbounded&) const = default;
};
using Bound = std::variant<Included, Excluded, Unbounded>;

class SortCondition {
  public:
    enum class Kind : std::uint8_t {
        Equal,
        Less,
        LessOrEqual,
        Greater,
        GreaterOrEqual,
        Between,
        BeginsWith,
    };

    // `second` is the upper bound of Between and nothing for the other kinds.
    SortCondition(Kind kind, KeyValue first, std::optional<KeyValue> second = std::nullopt);

    Kind kind() const { return kind_; }
    // Bounds that hold every accepted value; for begins_with only the starting point.
    std::pair<Bound, Bound> range() const;
    // Whether the sort value is accepted; the range alone does not decide.
    bool matches(const KeyValue& value) const;

    bool operator==(const SortCondition&) const = default;

  private:
    Kind kind_;
    KeyValue first_;
    std::optional<KeyValue> second_;
};

struct KeyCondition {
    KeyValue partition;
    std::optional<SortCondition> sort;
};

// The conjuncts of a chain of ANDs, left to right; "<>", IN, NOT and OR are refused.
std::vector<const ast::Condition*> conjuncts(const ast::Condition& condition);
// "Query key condition not supported" unless a top-level attribute is tested against literals.
KeyTerm key_term(const ast::Condition& conjunct);
SortCondition sort_condition(const KeyTerm& term, models::dynamodb::key::ScalarType type);

// Throws the Query's AwsError when the condition does not fit the schema.
KeyCondition key_condition_of(const ast::Condition& condition, const KeySchema& schema);

}  // namespace quoravin::services::dynamodb::expression::key_condition
