// The parts of UpdateItem that do not need the table: the update of a request in its one parsed
// form, the refusal of updates that touch key attributes, the application of an update under the
// item size limit and the attributes an update returns. The transactional Update action and
// PartiQL's UPDATE reuse them. Pure functions; safe from any thread.
#pragma once

#include <cstdint>

#include "models/dynamodb/conditions.hpp"
#include "models/dynamodb/enumerations.hpp"
#include "models/dynamodb/items.hpp"
#include "models/dynamodb/key.hpp"
#include "models/dynamodb/stored_item.hpp"
#include "services/dynamodb/expression/ast.hpp"
#include "services/dynamodb/expression/names.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::item_updates {

namespace ast = expression::ast;
using models::dynamodb::conditions::ItemUpdate;

// An UpdateExpression text parsed with the request's substitutions (its references returned),
// AttributeUpdates translated (no references), or the empty update. Throws AwsError.
expression::Parsed<ast::UpdateExpression> parsed_update(
    const ItemUpdate& update, const expression::Substitutions& substitutions);

// The first SET, REMOVE, ADD or DELETE path (in that section order, then written order) whose
// top-level attribute is a key attribute is refused. Throws AwsError.
void keys_untouched(const ast::UpdateExpression& update, const KeySchema& schema);

// The base item after the update, measured; a result above `item_size_limit` bytes is "Item
// size to update has exceeded the maximum allowed size". Throws AwsError.
StoredItemPtr updated_item(const ast::UpdateExpression& update, const Item& base,
                           std::uint64_t item_size_limit);

// The attributes ReturnValues asks for, given the item before (null when there was none) and
// after the commit; null when there is nothing to return.
SharedItem returned(const SharedItem& old_item, const SharedItem& new_item,
                    const ast::UpdateExpression& update, ReturnValues values);

}  // namespace quoravin::services::dynamodb::item_updates
