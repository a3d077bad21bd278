// The request records of DynamoDB's single-item operations (GetItem, PutItem, UpdateItem,
// DeleteItem) as the request layer decodes them, and the outcomes the item engine answers with.
// Items in outcomes are shared immutable values, so a reply can be encoded after the table lock
// is released without copying them. Plain values; safe to share read-only between threads.
#pragma once

#include <memory>
#include <optional>
#include <variant>

#include "models/dynamodb/capacity.hpp"
#include "models/dynamodb/conditions.hpp"
#include "models/dynamodb/enumerations.hpp"
#include "models/dynamodb/names.hpp"
#include "models/dynamodb/value.hpp"
#include "models/error.hpp"

namespace quoravin::models::dynamodb::items {

using capacity::ReportedCapacity;
using capacity::ReturnCapacity;
using conditions::ExpressionAttributes;
using conditions::ItemUpdate;
using conditions::ReadProjection;
using conditions::WriteGuard;

// The return settings every single-item write carries.
struct WriteReturns {
    ReturnValues values = ReturnValues::NONE;
    ReturnCapacity capacity = ReturnCapacity::NONE;
    bool collection_metrics = false;  // ReturnItemCollectionMetrics SIZE
    bool operator==(const WriteReturns&) const = default;
};

struct GetItem {
    TableRef table;
    Item key;
    ReadProjection projection;
    ExpressionAttributes attributes;
    bool consistent_read = false;
    ReturnCapacity capacity = ReturnCapacity::NONE;
    bool operator==(const GetItem&) const = default;
};

struct PutItem {
    TableRef table;
    Item item;
    WriteGuard guard;
    WriteReturns returns;
    bool operator==(const PutItem&) const = default;
};

struct DeleteItem {
    TableRef table;
    Item key;
    WriteGuard guard;
    WriteReturns returns;
    bool operator==(const DeleteItem&) const = default;
};

struct UpdateItem {
    ItemUpdate update;
    TableRef table;
    Item key;
    WriteGuard guard;
    WriteReturns returns;
    bool operator==(const UpdateItem&) const = default;
};

// A shared, never-changed item of an outcome.
using SharedItem = std::shared_ptr<const Item>;

struct ReadOutcome {
    SharedItem item;  // null: no item under the key
    std::optional<ReportedCapacity> capacity;
};

struct WriteOutcome {
    SharedItem attributes;  // null: nothing returned
    std::optional<capacity::ItemCollectionMetrics> metrics;
    std::optional<ReportedCapacity> capacity;
};

// A failed write condition: the item as it stood, when the guard asked for it and one existed.
struct ConditionFailed {
    SharedItem item;
};

// Why a single-item write did not happen: a plain error, or its condition was false.
using WriteFailure = std::variant<AwsError, ConditionFailed>;

// What the engine's single-item writes return: the outcome, or the failed condition, which is
// an answer and not an exception; every other failure is thrown as an AwsError.
using WriteResult = std::variant<WriteOutcome, ConditionFailed>;

}  // namespace quoravin::models::dynamodb::items
