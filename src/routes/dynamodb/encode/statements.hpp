// The JSON bodies of the ExecuteStatement, BatchExecuteStatement and ExecuteTransaction replies.
// Members in ascending byte order of their names; an absent value leaves its member out. Never
// fail. Stateless; safe from any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "models/dynamodb/statements.hpp"

namespace quoravin::routes::dynamodb::encode::statements {

using models::dynamodb::statements::BatchStatementResult;
using models::dynamodb::statements::BatchStatementsOutcome;
using models::dynamodb::statements::StatementOutcome;
using models::dynamodb::statements::StatementTransactionOutcome;

// NextToken: standard base64 of the key's DynamoDB JSON object, compact, names in byte order.
std::string next_token(const models::dynamodb::Item& key);

nlohmann::json statement(const StatementOutcome& outcome);
nlohmann::json batch(const BatchStatementsOutcome& outcome);
nlohmann::json batch_response(const BatchStatementResult& result);
nlohmann::json transaction(const StatementTransactionOutcome& outcome);

}  // namespace quoravin::routes::dynamodb::encode::statements
