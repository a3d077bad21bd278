// The request and outcome records of TransactGetItems and TransactWriteItems, and how one action
// of a cancelled transaction ended with the cancellation codes that replies show. Plain values;
// safe to share read-only between threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/dynamodb/batches.hpp"
#include "models/dynamodb/capacity.hpp"
#include "models/dynamodb/conditions.hpp"
#include "models/dynamodb/enumerations.hpp"
#include "models/dynamodb/names.hpp"
#include "models/dynamodb/value.hpp"
#include "models/error.hpp"

namespace quoravin::models::dynamodb::transactions {

using batches::SharedItem;
using batches::TableMetrics;
using capacity::ReportedCapacity;
using capacity::ReturnCapacity;
using conditions::ExpressionAttributes;
using conditions::ReadProjection;
using conditions::WriteGuard;

// "ValidationException" gives "ValidationError"; another code ending in "Exception" loses that
// ending; any other code is returned unchanged.
std::string failure_code(std::string_view code);

class CancellationReason {
public:
    struct NoFailure {};
    // The current item, when the action asked for it and the item existed.
    struct ConditionFailed {
        std::optional<Item> item;
    };
    struct Failed {
        AwsError error;
    };

    CancellationReason() = default;
    CancellationReason(NoFailure) {}
    CancellationReason(ConditionFailed failed) : outcome(std::move(failed)) {}
    CancellationReason(Failed failed) : outcome(std::move(failed)) {}

    // "None", "ConditionalCheckFailed", or failure_code of the error.
    std::string code() const;
    bool failed() const { return !std::holds_alternative<NoFailure>(outcome); }

    std::variant<NoFailure, ConditionFailed, Failed> outcome;
};

struct TransactGetAction {
    TableRef table;
    Item key;
    ReadProjection projection;
    ExpressionAttributes attributes;
    bool operator==(const TransactGetAction&) const = default;
};

struct TransactGet {
    std::vector<TransactGetAction> actions;
    ReturnCapacity capacity = ReturnCapacity::NONE;
    bool operator==(const TransactGet&) const = default;
};

struct PutAction {
    Item item;
    bool operator==(const PutAction&) const = default;
};
struct UpdateAction {
    Item key;
    std::string update;  // the UpdateExpression text
    bool operator==(const UpdateAction&) const = default;
};
struct DeleteAction {
    Item key;
    bool operator==(const DeleteAction&) const = default;
};
struct ConditionCheckAction {
    Item key;
    bool operator==(const ConditionCheckAction&) const = default;
};
using TransactOperation = std::variant<PutAction, UpdateAction, DeleteAction, ConditionCheckAction>;

struct TransactAction {
    TableRef table;
    // ConditionExpression with the action's substitutions (which the UpdateExpression shares)
    // and ReturnValuesOnConditionCheckFailure.
    WriteGuard guard;
    TransactOperation operation;
    bool operator==(const TransactAction&) const = default;
};

struct TransactWrite {
    std::vector<TransactAction> actions;
    std::optional<std::string> token;  // ClientRequestToken, unchanged
    ReturnCapacity capacity = ReturnCapacity::NONE;
    bool collection_metrics = false;  // ReturnItemCollectionMetrics SIZE
    bool operator==(const TransactWrite&) const = default;
};

struct TransactGetOutcome {
    // One entry per get in request order; null when the item does not exist.
    std::vector<SharedItem> responses;
    std::vector<ReportedCapacity> capacity;
};

struct TransactWriteOutcome {
    std::vector<ReportedCapacity> capacity;
    TableMetrics metrics;
};

// A transaction that settled with at least one failed action: one reason per action, in
// request order. Nothing was written.
struct Cancelled {
    std::vector<CancellationReason> reasons;
};

// What a write transaction answers: its outcome or its cancellation; every other failure is
// thrown as an AwsError.
using TransactWriteResult = std::variant<TransactWriteOutcome, Cancelled>;

}  // namespace quoravin::models::dynamodb::transactions
