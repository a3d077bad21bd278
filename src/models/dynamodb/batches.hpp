// The per-table records of batch requests. Plain values; safe to share read-only.
#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "models/dynamodb/names.hpp"
#include "models/dynamodb/value.hpp"

namespace quoravin::models::dynamodb::batches {

// A table key exactly as the request wrote it, and the reference parsed from it.
struct BatchTable {
    std::string key;
    TableRef table;

    static BatchTable parse(std::string key);
    bool operator==(const BatchTable&) const = default;
};

// The projection of a batch read: none, an AttributesToGet list or a ProjectionExpression.
struct NoProjection {
    bool operator==(const NoProjection&) const = default;
};
struct ProjectionExpression {
    std::string text;
    bool operator==(const ProjectionExpression&) const = default;
};
using BatchProjection =
    std::variant<NoProjection, std::vector<AttributeName>, ProjectionExpression>;

// One table of a BatchGetItem.
struct KeysAndAttributes {
    BatchTable table;
    std::vector<Item> keys;
    BatchProjection projection;
    std::map<std::string, std::string> names;
    std::map<std::string, AttributeValue> values;
    bool consistent_read = false;

    // The same record with other keys (the unprocessed keys of a reply).
    KeysAndAttributes with_keys(std::vector<Item> keys) const;
    bool operator==(const KeysAndAttributes&) const = default;
};

}  // namespace quoravin::models::dynamodb::batches
