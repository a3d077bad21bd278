// Decoding of the single-item requests (GetItem, PutItem, UpdateItem, DeleteItem) into the
// records the item engine takes, with AWS's wording and order of refusals. What needs the table
// (key schema, sizes, the parsing of expressions) is left to the engine. Stateless; safe from
// any thread.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "models/dynamodb/items.hpp"
#include "models/violations.hpp"
#include "routes/dynamodb/decode/input.hpp"

namespace quoravin::routes::dynamodb::decode::items {

using models::dynamodb::AttributeName;
using models::dynamodb::items::DeleteItem;
using models::dynamodb::items::GetItem;
using models::dynamodb::items::PutItem;
using models::dynamodb::items::UpdateItem;
using models::dynamodb::items::WriteReturns;

// Each throws the first refusal as an AwsError.
GetItem get_item(const DynamoInput& input);
PutItem put_item(const DynamoInput& input);
UpdateItem update_item(const DynamoInput& input);
DeleteItem delete_item(const DynamoInput& input);

// ReturnValues, ReturnConsumedCapacity and ReturnItemCollectionMetrics: the settings, or the
// violations of words outside their sets, in that member order. A member of the wrong JSON type
// is thrown at once.
std::variant<WriteReturns, models::violations::Violations> write_returns(const DynamoInput& input);

}  // namespace quoravin::routes::dynamodb::decode::items
