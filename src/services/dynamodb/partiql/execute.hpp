// ExecuteStatement's side of PartiQL: Statements::execute_statement, run_statement, the key lookup
// and page reads of a SELECT, the key schemas planning needs (execute.cpp), and the turning of a
// write's outcome into a statement's. Pure function here; safe from any thread.
#pragma once

#include "models/dynamodb/items.hpp"
#include "models/dynamodb/statements.hpp"

namespace quoravin::services::dynamodb::partiql::execute {

// The attributes the write returned as the one item (none when it returned nothing), and its
// capacity; collection metrics are dropped.
models::dynamodb::statements::StatementOutcome written_items(
    const models::dynamodb::items::WriteOutcome& outcome);

}  // namespace quoravin::services::dynamodb::partiql::execute
