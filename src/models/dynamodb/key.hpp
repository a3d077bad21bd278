// The key schema of a table or index: the hash key element and an optional range key element.
// Plain values; safe to share read-only between threads.
#pragma once

#include <optional>

#include "models/dynamodb/enumerations.hpp"
#include "models/dynamodb/names.hpp"

namespace quoravin::models::dynamodb::key {

// One key attribute: its name and scalar type.
struct KeyElement {
    AttributeName name;
    ScalarType type = ScalarType::S;
    bool operator==(const KeyElement&) const = default;
};

struct KeySchema {
    KeyElement hash;
    std::optional<KeyElement> range;
    bool operator==(const KeySchema&) const = default;
};

// The element form of requests and replies.
struct KeySchemaElement {
    AttributeName name;
    KeyType type = KeyType::HASH;
    bool operator==(const KeySchemaElement&) const = default;
};

// The JSON pair AttributeName, AttributeType.
struct AttributeDefinition {
    AttributeName name;
    ScalarType type = ScalarType::S;
    bool operator==(const AttributeDefinition&) const = default;
};

}  // namespace quoravin::models::dynamodb::key
