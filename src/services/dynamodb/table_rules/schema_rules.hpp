// The rules a new table and its indexes share: the structure and the types of a key schema, and
// the bounds of provisioned throughput. Pure functions over decoded requests; safe from any
// thread. Every refusal is the failing rule's AwsError.
#pragma once

#include <vector>

#include "models/dynamodb/key.hpp"
#include "models/dynamodb/throughput.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::schema_rules {

// The typed key schema: the first element is the hash key, the second (if any) the range key,
// each typed by its first definition.
KeySchema typed_schema(const std::vector<KeySchemaElement>& elements,
                       const std::vector<AttributeDefinition>& definitions);
// First element HASH; two elements of two names, the second RANGE.
void key_structure(const std::vector<KeySchemaElement>& elements);
// Read units, then write units, at most 1,000,000,000,000.
void throughput_bounds(const Throughput& throughput);

}  // namespace quoravin::services::dynamodb::schema_rules
