// The request and outcome records of the PartiQL operations (ExecuteStatement,
// BatchExecuteStatement, ExecuteTransaction) as the request layer decodes them and the engine
// answers them. Items of outcomes are shared immutable values. Plain values; safe to share
// read-only between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "models/dynamodb/capacity.hpp"
#include "models/dynamodb/items.hpp"
#include "models/dynamodb/names.hpp"
#include "models/dynamodb/value.hpp"
#include "models/error.hpp"

namespace quoravin::models::dynamodb::statements {

using capacity::ReportedCapacity;
using capacity::ReturnCapacity;
using items::SharedItem;

// One statement text with the values of its "?" parameters, in order.
struct PartiqlStatement {
    std::string text;
    std::vector<AttributeValue> parameters;
    bool operator==(const PartiqlStatement&) const = default;
};

// ExecuteStatement.
struct StatementRequest {
    std::optional<Item> start_key;  // decoded from NextToken
    PartiqlStatement statement;
    std::optional<std::uint32_t> limit;
    bool consistent_read = false;
    bool return_old_on_failure = false;  // ReturnValuesOnConditionCheckFailure ALL_OLD
    ReturnCapacity capacity = ReturnCapacity::NONE;
};

// What a statement runs with besides its text.
struct StatementOptions {
    std::optional<Item> start_key;
    std::optional<std::uint32_t> limit;
    bool consistent_read = false;
    bool return_old_on_failure = false;
    ReturnCapacity capacity = ReturnCapacity::NONE;
};

struct BatchStatement {
    PartiqlStatement statement;
    bool consistent_read = false;
    bool return_old_on_failure = false;
};

struct BatchStatements {
    std::vector<BatchStatement> statements;
    ReturnCapacity capacity = ReturnCapacity::NONE;
};

struct TransactStatement {
    PartiqlStatement statement;
    bool return_old_on_failure = false;
    bool operator==(const TransactStatement&) const = default;
};

// Compared whole by the token memory: a repeat must match in every field.
struct StatementTransaction {
    std::vector<TransactStatement> statements;
    std::optional<std::string> token;  // ClientRequestToken
    ReturnCapacity capacity = ReturnCapacity::NONE;
    bool operator==(const StatementTransaction&) const = default;
};

struct StatementOutcome {
    std::vector<SharedItem> items;
    std::optional<Item> last_evaluated_key;
    std::optional<ReportedCapacity> capacity;
};

// What ExecuteStatement answers: its outcome, or a write whose condition failed.
using StatementResult = std::variant<StatementOutcome, items::ConditionFailed>;

// One entry of a BatchExecuteStatement reply.
struct BatchSuccess {
    TableName table;
    SharedItem item;  // null: none
};
struct BatchFailure {
    std::optional<TableName> table;
    // An error, or a failed condition with the old item when one was asked for.
    std::variant<AwsError, items::ConditionFailed> failure;
};
using BatchStatementResult = std::variant<BatchSuccess, BatchFailure>;

struct BatchStatementsOutcome {
    std::vector<BatchStatementResult> responses;
    std::vector<ReportedCapacity> capacity;
};

struct StatementTransactionOutcome {
    // Read transactions only: one entry per statement, null when nothing was found.
    std::optional<std::vector<SharedItem>> responses;
    std::vector<ReportedCapacity> capacity;
};

}  // namespace quoravin::models::dynamodb::statements
