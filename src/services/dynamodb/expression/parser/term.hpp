// The intermediate form of a term while a grammar decides what it becomes: a path, a literal or a
// call as written. Plain values owned by the parse that builds them.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "services/dynamodb/expression/ast.hpp"
#include "services/dynamodb/expression/box.hpp"

namespace quoravin::services::dynamodb::expression::parser {

struct Call;

// A parsed term before it becomes an operand.
struct Term {
    std::variant<ast::Path, ast::Value, Box<Call>> node;
};

// A call as written: the name exactly as written (case kept) and at least one argument.
struct Call {
    std::string name;
    std::vector<Term> arguments;
};

}  // namespace quoravin::services::dynamodb::expression::parser
