// The helpers every single-item write shares: the parse of a write's guard and the outcome of a
// committed write (returned attributes, consumed capacity with the index shares, item
// collection metrics). GetItem, PutItem and DeleteItem themselves are methods of DynamoDb
// (items.cpp). Stateless; safe from any thread.
#pragma once

#include "models/dynamodb/conditions.hpp"
#include "services/dynamodb/expression/names.hpp"
#include "services/dynamodb/guards/guards.hpp"

namespace quoravin::services::dynamodb::items {

using models::dynamodb::conditions::WriteGuard;

// ConditionExpression or Expected parsed with the request's substitutions, every one of which
// must be used. Takes the guard by value: its substitution values move into the parse. Throws
// AwsError.
guards::ParsedGuard guard(WriteGuard guard);

}  // namespace quoravin::services::dynamodb::items
