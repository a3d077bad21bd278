// Application of a parsed update to an item (UpdateExpression::apply in ast.hpp): the values of
// the SET right-hand sides and the ADD and DELETE changes. Every function reads the old item and
// edits only the working copy it is handed; pure, safe from any thread.
#pragma once

#include "services/dynamodb/expression/ast.hpp"

namespace quoravin::services::dynamodb::expression::update {

using ast::AttributeValue;
using ast::Item;

// The value of one SET operand in the old item; throws when a path names nothing or an operand
// of list_append is not a list.
AttributeValue operand_value(const Item& item, const ast::UpdateOperand& operand);

// The value of a SET right-hand side: an operand, a sum or a difference of two numbers.
AttributeValue value(const Item& item, const ast::SetValue& set_value);

// ADD: a number added, set members joined; a missing target takes the value as it is.
void add(const Item& old_item, Item& working, const ast::SetChange& change);

// DELETE: set members taken away; an emptied set removes the attribute, a missing one is left.
void delete_(const Item& old_item, Item& working, const ast::SetChange& change);

}  // namespace quoravin::services::dynamodb::expression::update
