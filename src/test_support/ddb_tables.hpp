// Small builders of DynamoDB table definitions for tests: key schema elements and secondary
// indexes as a decoded CreateTable request carries them. Plain values.
#pragma once

#include <string>
#include <vector>

#include "models/dynamodb/index.hpp"
#include "models/dynamodb/key.hpp"

namespace quoravin::test_support::ddb {

using models::dynamodb::index::NewIndex;
using models::dynamodb::key::KeySchemaElement;
using models::dynamodb::key::KeyType;

inline KeySchemaElement hash(std::string name) { return {std::move(name), KeyType::HASH}; }
inline KeySchemaElement range(std::string name) { return {std::move(name), KeyType::RANGE}; }

// An index of `name` on `keys` that projects every attribute.
inline NewIndex index_on(std::string name, std::vector<KeySchemaElement> keys) {
    NewIndex index;
    index.name = std::move(name);
    index.key_schema = std::move(keys);
    index.projection.type = models::dynamodb::index::ProjectionType::ALL;
    return index;
}

}  // namespace quoravin::test_support::ddb
