// Decoding of the PartiQL request bodies (ExecuteStatement, BatchExecuteStatement,
// ExecuteTransaction) into statement records: member types, lengths, counts, enumerations and
// NextToken's form, with AWS's wording and order of refusals. The statement text itself is the
// engine's to parse. Every refusal is thrown as an AwsError. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "models/dynamodb/statements.hpp"
#include "routes/dynamodb/decode/input.hpp"

namespace quoravin::routes::dynamodb::decode::statements {

using models::dynamodb::Item;
using models::dynamodb::statements::BatchStatements;
using models::dynamodb::statements::StatementRequest;
using models::dynamodb::statements::StatementTransaction;

StatementRequest execute_statement(const DynamoInput& input);
BatchStatements batch_execute_statement(const DynamoInput& input);
StatementTransaction execute_transaction(const DynamoInput& input);

// The key of a NextToken (encode::statements::next_token); nothing for anything else.
std::optional<Item> token_key(std::string_view token);

}  // namespace quoravin::routes::dynamodb::decode::statements
