// The checks every item operation runs before it touches storage: a key named in a request
// against the key schema, an item about to be stored against the key schema and the item size
// limit, and an item's secondary-index key attributes against the table's indexes. Each returns
// the validated value or throws the AwsError DynamoDB answers; where several faults are present,
// element count comes before attribute lookup, hash before range, key attributes before key
// sizes, key sizes before the item size. Pure; safe from any thread.
#pragma once

#include <vector>

#include "models/dynamodb/index.hpp"
#include "models/dynamodb/key.hpp"
#include "models/dynamodb/limits.hpp"
#include "models/dynamodb/stored_item.hpp"
#include "models/dynamodb/value.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::validation {

// A key map of a request (Key of GetItem and the like, ExclusiveStartKey).
PrimaryKey lookup_key(const KeySchema& schema, const Item& key);
// One element of a request's key map.
KeyValue lookup_value(const Item& key, const KeyElement& element);
// The key of an item about to be stored; also checks the item size limit.
PrimaryKey stored_item(const KeySchema& schema, const Item& item, const DynamoDbLimits& limits);
// As above, with the size the stored item already carries.
PrimaryKey stored_item(const KeySchema& schema, const StoredItem& item,
                       const DynamoDbLimits& limits);
// One key element of an item about to be stored.
KeyValue item_key_value(const Item& item, const KeyElement& element);
// The hash value at most 2048 bytes, the range value at most 1024.
const PrimaryKey& sized(const PrimaryKey& key);
// An S or B key value must not be empty.
const KeyValue& not_empty(const KeyElement& element, const KeyValue& value);
// Every index key attribute the item has, for every index not being deleted, in the order of the
// list.
void index_keys(const std::vector<IndexDescription>& indexes, const Item& item);
// One key element of one index.
void index_key(const IndexDescription& index, const KeyElement& element, const Item& item);

}  // namespace quoravin::services::dynamodb::validation
