// The JSON bodies of the BatchGetItem, BatchWriteItem, TransactGetItems and TransactWriteItems
// replies, and the "CancellationReasons" of a cancelled transaction. Members in ascending byte
// order of their names; an absent value leaves its member out. Stateless; safe from any thread.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "models/dynamodb/batches.hpp"
#include "models/dynamodb/transactions.hpp"

namespace quoravin::routes::dynamodb::encode::batches {

using models::dynamodb::batches::BatchGetOutcome;
using models::dynamodb::batches::BatchWriteOutcome;
using models::dynamodb::batches::KeysAndAttributes;
using models::dynamodb::transactions::CancellationReason;
using models::dynamodb::transactions::TransactGetOutcome;
using models::dynamodb::transactions::TransactWriteOutcome;

nlohmann::json batch_write(const BatchWriteOutcome& outcome);
nlohmann::json transact_write(const TransactWriteOutcome& outcome);
nlohmann::json batch_get(const BatchGetOutcome& outcome);
// One entry of "UnprocessedKeys", in the request's own form so a client can send it back.
nlohmann::json keys_and_attributes(const KeysAndAttributes& table);
nlohmann::json transact_get(const TransactGetOutcome& outcome);
// {"CancellationReasons": one entry per action}.
nlohmann::json cancellation(const std::vector<CancellationReason>& reasons);
nlohmann::json reason(const CancellationReason& reason);

}  // namespace quoravin::routes::dynamodb::encode::batches
