// Evaluation of condition, filter and key-condition trees against one item. Evaluation never
// fails: a missing attribute or a type mismatch makes a test false (only "<>" turns true). Pure
// functions that borrow from the item and the tree; safe from any thread.
#pragma once

#include <optional>

#include "services/dynamodb/expression/ast.hpp"

namespace quoravin::services::dynamodb::expression::condition {

using ast::AttributeValue;
using ast::Item;

// A resolved operand: nothing, a value borrowed from the item or the tree, or a size of its own.
class Resolved {
  public:
    Resolved() = default;
    explicit Resolved(const AttributeValue* borrowed) : borrowed_(borrowed) {}
    explicit Resolved(AttributeValue owned) : owned_(std::move(owned)) {}

    // The value, or null when the operand resolved to nothing.
    const AttributeValue* get() const { return owned_ ? &*owned_ : borrowed_; }

  private:
    const AttributeValue* borrowed_ = nullptr;
    std::optional<AttributeValue> owned_;
};

// The operand's value in the item: a path's value, a literal, or size(path) as an N (absent for
// N, BOOL and NULL, and where the path leads nowhere).
Resolved resolve(const Item& item, const ast::Operand& operand);

// left comparator right; an absent side makes only "<>" true.
bool compare(const Item& item, const ast::Operand& left, ast::Comparator comparator,
             const ast::Operand& right);

// function(value at path, operand); false when either is absent.
bool both(const Item& item, const ast::Path& path, const ast::Operand& operand,
          bool (*function)(const AttributeValue&, const AttributeValue&));

}  // namespace quoravin::services::dynamodb::expression::condition
