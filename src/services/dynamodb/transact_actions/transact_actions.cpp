#include "services/dynamodb/transact_actions/transact_actions.hpp"

#include <utility>

#include "models/dynamodb/size.hpp"
#include "services/dynamodb/expression/names.hpp"
#include "services/dynamodb/expression/parser/update.hpp"
#include "services/dynamodb/item_updates/item_updates.hpp"
#include "services/dynamodb/validation/validation.hpp"

namespace quoravin::services::dynamodb::transact_actions {

namespace transactions = models::dynamodb::transactions;

ParsedAction parse(const TransactAction& action) {
    // Copies: the request itself stays whole, as the token memory remembers it.
    const auto substitutions = expression::Substitutions::of(action.guard.attributes.names,
                                                             action.guard.attributes.values);
    ParsedAction out;
    out.table = action.table.table();
    expression::References used;
    if (const auto* update = std::get_if<transactions::UpdateAction>(&action.operation)) {
        auto parsed = expression::parser::update(update->update, substitutions);
        used = std::move(parsed.references);
        out.operation = ParsedUpdate{update->key, std::move(parsed.value)};
    }
    auto guard = guards::ParsedGuard::parse(action.guard, substitutions);
    substitutions.all_used(expression::References::joined(used, guard.references));
    out.guard = std::move(guard.value);
    if (const auto* put = std::get_if<transactions::PutAction>(&action.operation)) {
        out.operation = ParsedPut{models::dynamodb::StoredItem::make(put->item)};
    } else if (const auto* remove = std::get_if<transactions::DeleteAction>(&action.operation)) {
        out.operation = ParsedDelete{remove->key};
    } else if (const auto* check = std::get_if<transactions::ConditionCheckAction>(&action.operation)) {
        out.operation = ParsedCheck{check->key};
    }
    return out;
}

std::uint64_t aggregate_bytes(const std::vector<ParsedAction>& actions) {
    std::uint64_t total = 0;
    for (const auto& action : actions) {
        total += std::visit(
            [](const auto& operation) -> std::uint64_t {
                if constexpr (std::is_same_v<std::decay_t<decltype(operation)>, ParsedPut>) {
                    return operation.item->bytes;
                } else {
                    return models::dynamodb::size::item_bytes(operation.key);
                }
            },
            action.operation);
    }
    return total;
}

KeyedAction keyed(const table_state::TableState& state, const ParsedAction& action,
                  const DynamoDbLimits& limits) {
    const auto& schema = state.description.key_schema;
    if (const auto* put = std::get_if<ParsedPut>(&action.operation)) {
        return KeyedAction{&action, validation::stored_item(schema, *put->item, limits)};
    }
    if (const auto* update = std::get_if<ParsedUpdate>(&action.operation)) {
        item_updates::keys_untouched(update->update, schema);
        return KeyedAction{&action, validation::lookup_key(schema, update->key)};
    }
    const Item& key = std::visit(
        [](const auto& operation) -> const Item& {
            if constexpr (std::is_same_v<std::decay_t<decltype(operation)>, ParsedPut>) {
                return operation.item->item;
            } else {
                return operation.key;
            }
        },
        action.operation);
    return KeyedAction{&action, validation::lookup_key(schema, key)};
}

}  // namespace quoravin::services::dynamodb::transact_actions
