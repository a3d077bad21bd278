// Compiling of PartiQL writes into the item engine's guarded writes: INSERT becomes a put that
// refuses an existing key, UPDATE an update that refuses a missing item, DELETE a delete; each
// with the rest of its WHERE as the guard. Pure functions over plain values; safe from any
// thread.
#pragma once

#include <utility>
#include <variant>

#include "models/dynamodb/key.hpp"
#include "models/dynamodb/value.hpp"
#include "services/dynamodb/guards/guards.hpp"
#include "services/dynamodb/partiql/ast.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::partiql::compile {

namespace expr = expression::ast;
using guards::ParsedGuard;

struct Put {
    ParsedGuard guard;
    Item item;
};
struct Update {
    ParsedGuard guard;
    Item key;
    expr::UpdateExpression update;
};
struct Delete {
    ParsedGuard guard;
    Item key;
};
using CompiledWrite = std::variant<Put, Update, Delete>;

// The key the WHERE fixes, and a guard requiring the item to exist (and the rest of the WHERE
// to hold). Throws the missing-equality refusal.
std::pair<Item, ParsedGuard> present_key(const std::optional<expr::Condition>& where,
                                         const KeySchema& schema, bool return_old_on_failure);

// `statement` must be an INSERT, UPDATE or DELETE. Throws AwsError.
CompiledWrite compiled(const ast::Statement& statement, const KeySchema& schema,
                       bool return_old_on_failure);

}  // namespace quoravin::services::dynamodb::partiql::compile
