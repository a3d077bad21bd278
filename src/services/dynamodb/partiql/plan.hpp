// Planning of PartiQL statements: which conjuncts of a WHERE fix the key of a table or index,
// and from that whether a SELECT is a key lookup, a Query or a Scan. Pure functions over plain
// values: no locks, no I/O; safe from any thread.
#pragma once

#include <optional>
#include <vector>

#include "models/dynamodb/key.hpp"
#include "models/dynamodb/value.hpp"
#include "services/dynamodb/partiql/ast.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::partiql::plan {

namespace expr = expression::ast;

// The conditions of an AND chain at any depth, left to right (a lone condition is its own list).
std::vector<expr::Condition> conjuncts(const expr::Condition& condition);
// The path is exactly the key attribute (one element, same name).
bool names(const expr::Path& path, const KeyElement& key);
// The value of "key = literal" (either order) whose type is the key's, else nothing.
std::optional<expr::Value> equality_on(const expr::Condition& condition, const KeyElement& key);

struct KeySplit {
    std::optional<expr::Condition> partition;  // the first equality on the partition key
    std::optional<expr::Condition> sort;       // an equality on the sort key, else a range
    std::vector<expr::Condition> rest;
};
KeySplit split(const std::optional<expr::Condition>& where, const KeySchema& schema);

// The remaining conditions joined left to right by AND; none for an empty list.
std::optional<expr::Condition> joined(std::vector<expr::Condition> conditions);

struct KeyedWhere {
    Item key;
    std::optional<expr::Condition> condition;
};
// The full primary key the WHERE fixes by equalities. Throws "Where clause does not contain a
// mandatory equality on all key attributes".
KeyedWhere keyed(const std::optional<expr::Condition>& where, const KeySchema& schema);

// How a SELECT reads.
struct Lookup {
    Item key;
    std::optional<expr::Condition> filter;
};
struct QueryPlan {
    expr::Condition key_condition;
    std::optional<expr::Condition> filter;
    bool forward = true;
};
struct ScanPlan {
    std::optional<expr::Condition> filter;
};
using ReadPlan = std::variant<Lookup, QueryPlan, ScanPlan>;

// The plan of a SELECT against the schema of what it reads (the index's when FROM names one).
// Throws the two ORDER BY refusals.
ReadPlan read_plan(const ast::Select& select, const KeySchema& schema);

}  // namespace quoravin::services::dynamodb::partiql::plan
