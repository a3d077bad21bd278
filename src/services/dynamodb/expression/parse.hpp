// One entry for every kind of expression text, answering the tree in its described form: for
// tools and tests that handle texts of any kind alike. Pure function, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "services/dynamodb/expression/names.hpp"
#include "services/dynamodb/expression/parser/mod.hpp"

namespace quoravin::services::dynamodb::expression {

// Parses `text` with the grammar of `kind`; throws the parse's AwsError.
Parsed<std::string> parse_described(parser::ExpressionKind kind, std::string_view text,
                                    const Substitutions& substitutions);

}  // namespace quoravin::services::dynamodb::expression
