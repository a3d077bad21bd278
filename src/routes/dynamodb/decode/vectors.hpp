// Decoding of the vector members of DynamoDB requests: VectorIndexes of CreateTable,
// VectorIndexUpdates of UpdateTable and the SearchVectors body. Unlike the other table decoders
// these stop at the first broken rule with one plain ValidationException; every refusal is
// thrown as AwsError. Lengths here count UTF-8 bytes. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models/dynamodb/vectors.hpp"
#include "routes/dynamodb/decode/input.hpp"

namespace quoravin::routes::dynamodb::decode::vectors {

using models::dynamodb::vectors::VectorIndex;
using models::dynamodb::vectors::VectorIndexUpdate;
using models::dynamodb::vectors::VectorSearch;

// A required text member; missing is "{name} is required".
std::string text(const DynamoInput& object, std::string_view name);
VectorIndex index(const DynamoInput& object);
// Empty when the member is missing.
std::vector<VectorIndex> indexes(const DynamoInput& input);
// Empty when the member is missing; otherwise exactly one update.
std::vector<VectorIndexUpdate> updates(const DynamoInput& input);
// The SearchVectors body but its TableName.
VectorSearch search(const DynamoInput& input);

}  // namespace quoravin::routes::dynamodb::decode::vectors
