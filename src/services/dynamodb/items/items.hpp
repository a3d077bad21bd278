// The helpers every single-item write shares: the parse of a write's guard, its check against
// the stored item and the outcome of a committed write (returned attributes, consumed capacity
// with the index shares, item collection metrics). GetItem, PutItem and DeleteItem themselves
// are methods of DynamoDb (items.cpp). Stateless; safe from any thread.
#pragma once

#include <optional>

#include "models/dynamodb/conditions.hpp"
#include "models/dynamodb/items.hpp"
#include "models/dynamodb/stored_item.hpp"
#include "services/dynamodb/expression/names.hpp"
#include "services/dynamodb/guards/guards.hpp"
#include "services/dynamodb/table_state/table_state.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::items {

// ConditionExpression or Expected parsed with the request's substitutions, every one of which
// must be used. Takes the guard by value: its substitution values move into the parse. Throws
// AwsError.
guards::ParsedGuard guard(WriteGuard guard);

// The failed condition of `guard` against the stored item (null: none, checked as an empty
// item), carrying that item when the guard asked for it; nothing when the write may go on.
std::optional<ConditionFailed> failed(const guards::ParsedGuard& guard,
                                      const StoredItemPtr& current);

// The item of a stored item, sharing its ownership; null for null.
SharedItem shared(const StoredItemPtr& stored);

// The outcome of a committed write on the locked table: `attributes` as given, the consumed
// capacity (the larger of the old and new item, per started KiB, with the index shares) and the
// collection metrics, each only when the returns ask for it.
WriteOutcome written(const table_state::TableState& state, const models::dynamodb::Change& change,
                     SharedItem attributes, const WriteReturns& returns);

}  // namespace quoravin::services::dynamodb::items
