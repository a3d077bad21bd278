// The actions of a write transaction in the forms the engine works with: parsed once from the
// request (expressions parsed, the item of a Put measured) before any table is locked, then
// keyed against their table's key schema under the lock. Plain values; safe to share read-only.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "models/dynamodb/limits.hpp"
#include "models/dynamodb/stored_item.hpp"
#include "models/dynamodb/transactions.hpp"
#include "services/dynamodb/expression/ast.hpp"
#include "services/dynamodb/guards/guards.hpp"
#include "services/dynamodb/table_state/table_state.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::transact_actions {

using models::dynamodb::transactions::TransactAction;

struct ParsedPut {
    StoredItemPtr item;
};
struct ParsedUpdate {
    Item key;
    expression::ast::UpdateExpression update;
};
struct ParsedDelete {
    Item key;
};
struct ParsedCheck {
    Item key;
};
using ParsedOperation = std::variant<ParsedPut, ParsedUpdate, ParsedDelete, ParsedCheck>;

struct ParsedAction {
    TableName table;
    ParsedOperation operation;
    guards::ParsedGuard guard;
};

// The action with its UpdateExpression and condition parsed against its substitutions, every
// one of which must be used. Throws AwsError.
ParsedAction parse(const TransactAction& action);

// The size a transaction is held to: the items of its Puts and the keys of its other actions.
std::uint64_t aggregate_bytes(const std::vector<ParsedAction>& actions);

// An action with the primary key it names.
struct KeyedAction {
    const ParsedAction* action = nullptr;
    PrimaryKey key;
};

// The key of the action on its locked table: a Put's item checked as an item to store, an
// Update refused when it touches a key attribute, the others' key checked as a lookup key.
// Throws AwsError.
KeyedAction keyed(const table_state::TableState& state, const ParsedAction& action,
                  const DynamoDbLimits& limits);

}  // namespace quoravin::services::dynamodb::transact_actions
