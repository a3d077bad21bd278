// The request and outcome records of BatchGetItem and BatchWriteItem, as the request layer decodes
// them and the item engine answers them. Items of outcomes are shared immutable values, so a
// reply is encoded after the table locks are released without copying them. Plain values; safe
// to share read-only between threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "models/dynamodb/capacity.hpp"
#include "models/dynamodb/conditions.hpp"
#include "models/dynamodb/enumerations.hpp"
#include "models/dynamodb/names.hpp"
#include "models/dynamodb/value.hpp"

namespace quoravin::models::dynamodb::batches {

using capacity::ItemCollectionMetrics;
using capacity::ReportedCapacity;
using capacity::ReturnCapacity;
using conditions::ExpressionAttributes;
using conditions::ReadProjection;

// A table key exactly as the request wrote it (a name or an ARN), and the reference parsed
// from it.
struct BatchTable {
    std::string key;
    TableRef table;

    static BatchTable parse(std::string key);
    bool operator==(const BatchTable&) const = default;
};

// One table of a BatchGetItem; also the form of its unprocessed keys in the reply.
struct KeysAndAttributes {
    BatchTable table;
    std::vector<Item> keys;
    ReadProjection projection;
    ExpressionAttributes attributes;
    // Absent when the request did not say.
    std::optional<bool> consistent_read;

    // The same record with other keys (the unprocessed keys of a reply).
    KeysAndAttributes with_keys(std::vector<Item> keys) const;
    bool operator==(const KeysAndAttributes&) const = default;
};

struct BatchGet {
    std::vector<KeysAndAttributes> tables;
    ReturnCapacity capacity = ReturnCapacity::NONE;
    bool operator==(const BatchGet&) const = default;
};

struct PutRequest {
    Item item;
    bool operator==(const PutRequest&) const = default;
};
struct DeleteRequest {
    Item key;
    bool operator==(const DeleteRequest&) const = default;
};
using WriteRequest = std::variant<PutRequest, DeleteRequest>;

struct TableWrites {
    BatchTable table;
    std::vector<WriteRequest> writes;
    bool operator==(const TableWrites&) const = default;
};

struct BatchWrite {
    std::vector<TableWrites> tables;
    ReturnCapacity capacity = ReturnCapacity::NONE;
    bool collection_metrics = false;  // ReturnItemCollectionMetrics SIZE
    bool operator==(const BatchWrite&) const = default;
};

using SharedItem = std::shared_ptr<const Item>;

struct BatchGetOutcome {
    // Every requested table in request order, with the items found (possibly none).
    std::vector<std::pair<BatchTable, std::vector<SharedItem>>> responses;
    // The tables with keys left unread, in request order.
    std::vector<KeysAndAttributes> unprocessed;
    std::vector<ReportedCapacity> capacity;
};

// Collection metrics per table name, tables in ascending name order.
using TableMetrics = std::vector<std::pair<TableName, std::vector<ItemCollectionMetrics>>>;

struct BatchWriteOutcome {
    std::vector<ReportedCapacity> capacity;
    TableMetrics metrics;
};

}  // namespace quoravin::models::dynamodb::batches
