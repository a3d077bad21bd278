// The parser of ConditionExpression, FilterExpression and KeyConditionExpression texts: an
// operator-precedence parser with two explicit stacks, so parentheses and NOT nest without
// recursion. Pure function, safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "services/dynamodb/expression/ast.hpp"
#include "services/dynamodb/expression/names.hpp"
#include "services/dynamodb/expression/parser/mod.hpp"

namespace quoravin::services::dynamodb::expression::parser {

// The pending connectives and the conditions built so far. An operator's code is its priority:
// 0 open parenthesis, 1 OR, 2 AND, 3 NOT.
struct Stacks {
    std::vector<std::uint8_t> operators;
    std::vector<ast::Condition> conditions;
    std::size_t open_parentheses = 0;

    // Pops operators down to an open parenthesis or one of lower priority than `priority`,
    // building Not, And and Or nodes from the conditions on top.
    void reduce(std::uint8_t priority);
};

// `kind` is Condition, Filter or KeyCondition. Throws the expression's AwsError.
Parsed<ast::Condition> condition(ExpressionKind kind, std::string_view text,
                                 const Substitutions& substitutions);

}  // namespace quoravin::services::dynamodb::expression::parser
