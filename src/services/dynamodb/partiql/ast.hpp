// The tree of one PartiQL statement. Conditions, paths, projections and updates are the
// expression language's own nodes, so evaluation, key planning and the item engine see one
// shape whichever way a request came. Plain values (copies are deep); safe to share read-only
// between threads.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "models/dynamodb/enumerations.hpp"
#include "models/dynamodb/value.hpp"
#include "services/dynamodb/expression/ast.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::partiql::ast {

namespace expr = expression::ast;

// FROM: a table, or an index of it ("table"."index").
struct Source {
    std::string table;
    std::optional<std::string> index;
};

struct Order {
    expr::Path path;
    bool descending = false;
};

struct Select {
    Source source;
    std::optional<expr::Projection> projection;  // none: *
    std::optional<expr::Condition> condition;    // WHERE
    std::optional<Order> order;
};

struct Exists {
    Select select;
};

struct Insert {
    std::string table;
    AttributeValue item;  // any type; planning asks for a map
};

struct Update {
    std::string table;
    expr::UpdateExpression update;
    std::optional<expr::Condition> condition;
    ReturnValues returning = ReturnValues::NONE;
};

struct Delete {
    std::string table;
    std::optional<expr::Condition> condition;
    ReturnValues returning = ReturnValues::NONE;
};

struct Statement {
    std::variant<Select, Exists, Insert, Update, Delete> node;

    bool is_select() const { return std::holds_alternative<Select>(node); }
    // The table the statement names (for EXISTS, its SELECT's).
    const std::string& table() const;
};

// A one-line readable form for diagnostics and golden tests, for example
// Select(Music, *, where [Artist] = {S:A}, order [SongTitle] desc).
std::string described(const Statement& statement);

}  // namespace quoravin::services::dynamodb::partiql::ast
