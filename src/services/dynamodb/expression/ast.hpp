// The syntax tree of every DynamoDB expression: conditions (condition, filter and key-condition
// texts), updates and projections, with the small queries other parts ask of it. Plain values:
// each node owns its children (copies are deep), except the literals, which share the request's
// immutable values. Safe to share between threads once built.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "models/dynamodb/value.hpp"
#include "services/dynamodb/expression/box.hpp"

namespace quoravin::services::dynamodb::expression::ast {

using models::dynamodb::value::AttributeValue;
using models::dynamodb::value::Item;

// A literal: the request's own value, shared by every use of its placeholder, never copied.
using Value = std::shared_ptr<const AttributeValue>;

// The NULL literal that stands in for a part the parser refused (the refusal is reported).
const Value& null_value();

// A map member or top-level attribute name, after "#" substitution.
struct Name {
    std::string text;
    friend auto operator<=>(const Name&, const Name&) = default;
};

// A list index, written "[n]".
struct Index {
    std::uint64_t value = 0;
    friend auto operator<=>(const Index&, const Index&) = default;
};

// One step of a document path; names order before indexes.
using PathElement = std::variant<Name, Index>;

// A document path. Invariant: not empty, and the first element is a Name.
struct Path {
    std::vector<PathElement> elements;

    // A one-element path naming a top-level attribute.
    static Path attribute(std::string name);
    // The text of the first element.
    const std::string& top() const;
    // The message form: "[" + elements joined by ", " + "]", an index written "[n]": [a, b, [0]].
    std::string listed() const;

    friend bool operator==(const Path&, const Path&) = default;
};

struct Size {
    Path path;
};

// An operand of a condition: a path, a literal or size(path).
struct Operand {
    std::variant<Path, Value, Size> node;
};

enum class Comparator : std::uint8_t {
    Equal = 0,
    NotEqual = 1,
    Less = 2,
    LessOrEqual = 3,
    Greater = 4,
    GreaterOrEqual = 5,
};

// "=", "<>", "<", "<=", ">", ">=".
std::string_view text_of(Comparator comparator);

struct AttributeExists {
    Path path;
};
struct AttributeNotExists {
    Path path;
};
struct AttributeType {
    Path path;
    Operand type;
};
struct BeginsWith {
    Path path;
    Operand prefix;
};
struct Contains {
    Path path;
    Operand operand;
};

// A function call standing as a whole condition; its first argument is always a path.
using ConditionFunction =
    std::variant<AttributeExists, AttributeNotExists, AttributeType, BeginsWith, Contains>;

struct Condition;

struct Compare {
    Operand left;
    Comparator comparator = Comparator::Equal;
    Operand right;
};
struct Between {
    Operand subject;
    Operand low;
    Operand high;
};
struct In {
    Operand subject;
    std::vector<Operand> candidates;
};
struct Not {
    Box<Condition> condition;
};
struct And {
    Box<Condition> left;
    Box<Condition> right;
};
struct Or {
    Box<Condition> left;
    Box<Condition> right;
};

// A condition, filter or key-condition expression. "a AND b AND c" is And(And(a, b), c);
// parentheses leave no node.
struct Condition {
    std::variant<Compare, Between, In, ConditionFunction, Not, And, Or> node;

    // Every path that evaluating the condition reads, in reading order, duplicates kept; a size
    // contributes the sized path, a literal nothing.
    std::vector<const Path*> paths() const;

    // Whether the item satisfies the condition; never fails, never copies the item (condition.cpp).
    bool matches(const Item& item) const;
};

struct UpdateOperand;

struct IfNotExists {
    Path path;
    Box<UpdateOperand> fallback;
};
struct ListAppend {
    Box<UpdateOperand> first;
    Box<UpdateOperand> second;
};

// An operand on the right of a SET action.
struct UpdateOperand {
    std::variant<Path, Value, IfNotExists, ListAppend> node;
};

struct Plus {
    UpdateOperand left;
    UpdateOperand right;
};
struct Minus {
    UpdateOperand left;
    UpdateOperand right;
};

// The value of a SET action: one operand, x + y or x - y.
using SetValue = std::variant<UpdateOperand, Plus, Minus>;

// One SET action.
struct Assignment {
    Path path;
    SetValue value;
};

// One ADD or DELETE action: a target and the literal of its ":" placeholder.
struct SetChange {
    Path path;
    Value value;
};

// An update expression; sections of one kind are joined, every list in written order.
struct UpdateExpression {
    std::vector<Assignment> set;
    std::vector<Path> remove;
    std::vector<SetChange> add;
    std::vector<SetChange> delete_;  // the DELETE section ("delete" is a C++ keyword)

    // The top-level attribute names of every action target, in byte order, without duplicates.
    std::vector<std::string> touched() const;

    // The item after the update, built on one copy; every right-hand side reads `item` as given,
    // which is never changed. Throws the update's AwsError (update.cpp), "Nesting Levels have
    // exceeded supported limits" for an attribute nested past value::max_nesting.
    Item apply(const Item& item) const;
};

// A projection: the paths of a ProjectionExpression (or a legacy attribute list), written order.
struct Projection {
    std::vector<Path> paths;
};

// The message form of a value: "{" + type + ":" + text + "}", for example {N:5}, {L:[{S:x}]}.
std::string rendered(const AttributeValue& value);

// Readable one-line forms of trees, for diagnostics and the golden tests: paths listed, literals
// rendered, conditions as nested And(l, r), Or(l, r), Not(c).
std::string described(const Operand& operand);
std::string described(const Condition& condition);
std::string described(const UpdateExpression& update);
std::string described(const Projection& projection);

}  // namespace quoravin::services::dynamodb::expression::ast
