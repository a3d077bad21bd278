// The JSON bodies of the ExecuteStatement, BatchExecuteStatement and ExecuteTransaction replies.
// Members in ascending byte order of their names; an absent value leaves its member out. Never
// fail. Stateless; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/dynamodb/statements.hpp"

namespace quoravin::routes::dynamodb::encode::statements {

using models::dynamodb::statements::BatchStatementResult;
using models::dynamodb::statements::BatchStatementsOutcome;
using models::dynamodb::statements::StatementOutcome;
using models::dynamodb::statements::StatementTransactionOutcome;

// What a statement's NextToken is bound to: no request in particular, as a client may page a
// statement with any other members alike.
inline constexpr std::string_view statement_token_scope = "ExecuteStatement";

// NextToken: the shared paging token (models/aws/paging.hpp) of the key's DynamoDB JSON object.
std::string next_token(const models::dynamodb::Item& key);

nlohmann::json statement(const StatementOutcome& outcome);
nlohmann::json batch(const BatchStatementsOutcome& outcome);
nlohmann::json batch_response(const BatchStatementResult& result);
nlohmann::json transaction(const StatementTransactionOutcome& outcome);

}  // namespace quoravin::routes::dynamodb::encode::statements
