// Decoding of TransactGetItems and TransactWriteItems bodies into the records the item engine
// takes, with AWS's wording and order of refusals. Expressions stay text, and two actions on
// one item are the engine's to refuse. Every refusal is thrown as an AwsError. Stateless; safe
// from any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "models/dynamodb/transactions.hpp"
#include "models/violations.hpp"
#include "routes/dynamodb/decode/input.hpp"
#include "routes/dynamodb/decode/members.hpp"

namespace quoravin::routes::dynamodb::decode::transact {

using models::dynamodb::TableRef;
using models::dynamodb::transactions::TransactAction;
using models::dynamodb::transactions::TransactGet;
using models::dynamodb::transactions::TransactGetAction;
using models::dynamodb::transactions::TransactWrite;
using models::violations::Violations;

TransactGet transact_get(const DynamoInput& input);
TransactWrite transact_write(const DynamoInput& input);

// The violations of "TransactItems" (missing, empty); more than 100 elements is thrown at once.
// `class_name`: "TransactGetItem" or "TransactWriteItem".
Violations action_count(bool present, std::size_t count, std::string_view class_name);
// The action's TableName at `path`: an ARN, or a name held to the rules of an existing table.
members::Checked<TableRef> action_table(const DynamoInput& action, std::string_view path);
// `position` counts from 1.
TransactGetAction get(const DynamoInput& element, std::size_t position);
TransactAction action(const DynamoInput& element, std::size_t position);

}  // namespace quoravin::routes::dynamodb::decode::transact
