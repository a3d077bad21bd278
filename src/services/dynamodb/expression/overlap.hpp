// The rule that one update touches no part of a document twice and one projection names no path
// together with a path inside it. Pure functions, safe from any thread.
#pragma once

#include <vector>

#include "services/dynamodb/expression/ast.hpp"
#include "services/dynamodb/expression/expression_kind.hpp"

namespace quoravin::services::dynamodb::expression {

namespace overlap {

// Throws the overlap or conflict error of the first pair (i, j), i before j, taken in list order,
// that is not disjoint: one path a prefix of the other (overlap), or a name facing an index at the
// same step (conflict).
void disjoint(parser::ExpressionKind kind, const std::vector<const ast::Path*>& paths);

}  // namespace overlap

// The targets of an update, SET, REMOVE, ADD and DELETE each in written order, through `disjoint`.
void disjoint_update(const ast::UpdateExpression& update);

}  // namespace quoravin::services::dynamodb::expression
