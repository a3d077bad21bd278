// The parser of UpdateExpression texts: SET, REMOVE, ADD and DELETE sections in any order, each
// at most once, then the overlap rules over every target. Pure function, safe from any thread.
#pragma once

#include <string_view>

#include "services/dynamodb/expression/ast.hpp"
#include "services/dynamodb/expression/names.hpp"

namespace quoravin::services::dynamodb::expression::parser {

// Throws the expression's AwsError ("Invalid UpdateExpression: ...").
Parsed<ast::UpdateExpression> update(std::string_view text, const Substitutions& substitutions);

}  // namespace quoravin::services::dynamodb::expression::parser
