// Reading, storing and removing the value at a document path of an item: the primitives under
// condition evaluation (reading) and update application (editing). Pure functions over values the
// caller owns; safe from any thread.
#pragma once

#include "models/dynamodb/value.hpp"
#include "services/dynamodb/expression/ast.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::expression::document {

// The value the path leads to, borrowed from the item, or null: a name step needs an M value, an
// index step an L value with the index below its length.
const AttributeValue* value_at(const Item& item, const ast::Path& path);

// The remaining steps of a path while editing.
struct Steps {
    const ast::PathElement* begin;
    const ast::PathElement* end;

    std::size_t size() const { return static_cast<std::size_t>(end - begin); }
    Steps rest() const { return {begin + 1, end}; }
};

Steps steps_of(const ast::Path& path);

// Stores `value` at the path inside `map`; a missing parent is never created. Throws
// "The document path provided in the update expression is invalid for update".
void put_member(Item& map, Steps path, AttributeValue value);
void put_nested(AttributeValue& container, Steps path, AttributeValue value);

// Removes the value at the path; a missing last step is no error, a missing step on the way is.
void remove_member(Item& map, Steps path);
void remove_nested(AttributeValue& container, Steps path);

}  // namespace quoravin::services::dynamodb::expression::document
