/*
 * Turns an update request into a stored item in two stages. `Items::update_item` parses the update
 * and the condition without the table, then `update_guarded` holds the table's lock while it
 * checks the key, judges the condition, applies the update and commits. The free functions do the
 * steps that need only values, and both request forms become the same syntax tree, so the later
 * steps do not care which one was sent.
 */
#include "services/dynamodb/item_updates/item_updates.hpp"

#include <memory>
#include <string>
#include <vector>

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/expression/parser/update.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/items/items.hpp"
#include "services/dynamodb/legacy/legacy.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/validation/validation.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::item_updates {

namespace conditions = models::dynamodb::conditions;
namespace messages = models::dynamodb::messages;

// The legacy form and the empty update carry no references, so they mark no placeholder as used
// when `update_item` checks for unused ones.
expression::Parsed<ast::UpdateExpression> parsed_update(
    const ItemUpdate& update, const expression::Substitutions& substitutions) {
    if (const auto* text = std::get_if<conditions::UpdateText>(&update)) {
        return expression::parser::update(text->text, substitutions);
    }
    if (const auto* legacy = std::get_if<std::vector<conditions::AttributeUpdate>>(&update)) {
        return {legacy::attribute_updates(*legacy), {}};
    }
    return {};
}

// Only the top-level name is compared, so a nested path such as Artist.x is refused when Artist is
// a key. A table without a range key has just the hash name to compare.
void keys_untouched(const ast::UpdateExpression& update, const KeySchema& schema) {
    const auto check = [&](const ast::Path& path) {
        const std::string& top = path.top();
        if (top == schema.hash.name || (schema.range && top == schema.range->name)) {
            throw messages::key_attribute_updated(top);
        }
    };
    for (const auto& assignment : update.set) check(assignment.path);
    for (const auto& path : update.remove) check(path);
    for (const auto& change : update.add) check(change.path);
    for (const auto& change : update.delete_) check(change.path);
}

// The limit applies to the whole resulting item, not to what the update adds, and a result of
// exactly the limit passes.
StoredItemPtr updated_item(const ast::UpdateExpression& update, const Item& base,
                           std::uint64_t item_size_limit) {
    auto out = models::dynamodb::StoredItem::make(update.apply(base));
    if (out->bytes > item_size_limit) {
        throw messages::updated_item_too_large();
    }
    return out;
}

SharedItem returned(const SharedItem& old_item, const SharedItem& new_item,
                    const ast::UpdateExpression& update, ReturnValues values) {
    // Cuts an item down to the attributes the update touched. No item, or none of those attributes
    // in it, gives null and not an empty map: after REMOVE a, the new item has no a to return.
    const auto touched_of = [&](const SharedItem& item) -> SharedItem {
        if (!item) return nullptr;
        Item picked = models::dynamodb::value::project(*item, update.touched());
        if (picked.empty()) return nullptr;
        return std::make_shared<const Item>(std::move(picked));
    };
    switch (values) {
        case ReturnValues::NONE:
            return nullptr;
        case ReturnValues::ALL_OLD:
            return old_item;
        case ReturnValues::UPDATED_OLD:
            return touched_of(old_item);
        case ReturnValues::ALL_NEW:
            return new_item;
        case ReturnValues::UPDATED_NEW:
            return touched_of(new_item);
    }
    // Reached only by a value that is none of the enumerators.
    return nullptr;
}

}  // namespace quoravin::services::dynamodb::item_updates

namespace quoravin::services::dynamodb {

using item_records::WriteResult;

WriteResult Items::update_item(const Region& region, item_records::UpdateItem request) {
    // Names and values are moved out of the request here, so from now on they are reached through
    // `substitutions`.
    const auto substitutions =
        expression::Substitutions::of(std::move(request.guard.attributes.names),
                                      std::move(request.guard.attributes.values));
    const auto update = item_updates::parsed_update(request.update, substitutions);
    const auto guard = guards::ParsedGuard::parse(request.guard, substitutions);
    // Must wait until both expressions are parsed: a placeholder counts as used when either the
    // update or the condition refers to it.
    substitutions.all_used(expression::References::joined(update.references, guard.references));
    return update_guarded(region, request.table, request.key, update.value, guard.value,
                          request.returns);
}

WriteResult Items::update_guarded(const Region& region, const TableRef& table, const Item& key,
                                  const expression::ast::UpdateExpression& update,
                                  const guards::ParsedGuard& guard,
                                  const item_records::WriteReturns& returns) {
    const auto found = item_table(region, table);
    // The replaced item outlives the lock, so a large one is freed after the table is unlocked.
    StoredItemPtr replaced;
    // Held from the lookup to the commit, so the condition is judged on the same item that gets
    // replaced. It is declared after `replaced` because locals are destroyed in reverse order.
    const auto locked = found->lock();
    tables::usable(locked->description);
    const auto& schema = locked->description.key_schema;
    auto primary = validation::lookup_key(schema, key);
    item_updates::keys_untouched(update, schema);
    const auto current = locked->storage().find(primary);
    // A failed condition is returned as a result, not thrown, and nothing has been stored by then.
    if (auto failure = items::failed(guard, current)) return *failure;
    // A missing item is created from its key, even by an empty update.
    const Item key_only = current ? Item{} : primary.item(schema);
    // `keys_untouched` has already passed, so the result still has the key attributes that
    // `primary` was made from.
    const auto stored = item_updates::updated_item(update, current ? current->item : key_only,
                                                   state_.limits().item_size);
    // Has to come before the commit, which moves `primary` away and makes the change.
    locked->admit(primary, stored, state_.limits());
    const auto change = locked->commit(std::move(primary), stored, WriteOrigin::User);
    // `change` is destroyed before the lock is released, so this second reference is what carries
    // the old item past the unlock.
    replaced = change.old_item;
    auto attributes = item_updates::returned(items::shared(change.old_item),
                                             items::shared(change.new_item), update,
                                             returns.values);
    return items::written(*locked, change, std::move(attributes), returns);
}

}  // namespace quoravin::services::dynamodb
