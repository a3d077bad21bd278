// Decoding of BatchGetItem and BatchWriteItem bodies into the records the item engine takes,
// with AWS's wording and order of refusals, and the member rules that the transaction decoders
// share with them. Only what the body shows is judged here: tables, key schemas, duplicate keys
// and sizes are the engine's. Every refusal is thrown as an AwsError. Stateless; safe from any
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "models/dynamodb/batches.hpp"
#include "models/violations.hpp"
#include "routes/dynamodb/decode/input.hpp"

namespace quoravin::routes::dynamodb::decode::batches {

using models::dynamodb::Item;
using models::dynamodb::batches::BatchGet;
using models::dynamodb::batches::BatchWrite;
using models::dynamodb::batches::KeysAndAttributes;
using models::dynamodb::batches::TableWrites;
using models::dynamodb::batches::WriteRequest;
using models::dynamodb::capacity::ReturnCapacity;
using models::violations::Violations;

BatchWrite batch_write(const DynamoInput& input);
BatchGet batch_get(const DynamoInput& input);

// The violations of "RequestItems": missing, or present without tables.
Violations request_items(bool present, std::size_t tables);
TableWrites table_writes(const std::string& table_key, const std::vector<DynamoInput>& writes);
// `position` counts from 1.
WriteRequest write_request(const std::string& table_key, std::size_t position,
                           const DynamoInput& write);
// The item or key held by `member` of the object; missing is the counted null violation at
// `path`.
Item item_member(const DynamoInput& object, std::string_view member, std::string_view path);
KeysAndAttributes keys_and_attributes(const std::string& table_key, const DynamoInput& table);

}  // namespace quoravin::routes::dynamodb::decode::batches
