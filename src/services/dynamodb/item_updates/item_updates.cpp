#include "services/dynamodb/item_updates/item_updates.hpp"

#include <memory>
#include <string>
#include <vector>

#include "models/dynamodb/messages.hpp"
#include "models/dynamodb/size.hpp"
#include "services/dynamodb/expression/parser/update.hpp"
#include "services/dynamodb/legacy/legacy.hpp"

namespace quoravin::services::dynamodb::item_updates {

namespace conditions = models::dynamodb::conditions;
namespace messages = models::dynamodb::messages;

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

void keys_untouched(const ast::UpdateExpression& update, const KeySchema& schema) {
    const auto check = [&](const ast::Path& path) {
        const std::string& top = path.top();
        if (top == schema.hash.name || (schema.range && top == schema.range->name)) {
            throw messages::invalid_parameter("Cannot update attribute " + top +
                                              ". This attribute is part of the key");
        }
    };
    for (const auto& assignment : update.set) check(assignment.path);
    for (const auto& path : update.remove) check(path);
    for (const auto& change : update.add) check(change.path);
    for (const auto& change : update.delete_) check(change.path);
}

Item updated_item(const ast::UpdateExpression& update, const Item& base,
                  std::uint64_t item_size_limit) {
    Item out = update.apply(base);
    if (models::dynamodb::size::item_bytes(out) > item_size_limit) {
        throw AwsError("ValidationException",
                       "Item size to update has exceeded the maximum allowed size", 400);
    }
    return out;
}

SharedItem returned(const SharedItem& old_item, const SharedItem& new_item,
                    const ast::UpdateExpression& update, ReturnValues values) {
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
    return nullptr;
}

}  // namespace quoravin::services::dynamodb::item_updates
