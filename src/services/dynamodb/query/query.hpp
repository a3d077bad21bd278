// Query: one partition of a table or secondary index, in sort-key order, one page at a time.
// Items::query and Items::query_parsed are defined in query.cpp; this header offers the
// check of a Query's start key against its key condition. Stateless; safe from any thread.
#pragma once

#include "models/dynamodb/value.hpp"
#include "services/dynamodb/expression/key_condition.hpp"
#include "services/dynamodb/view/view.hpp"

namespace quoravin::services::dynamodb::query {

// The position of the start key, which must lie in the queried partition and, when it has a
// sort value and the condition a sort test, pass that test. Throws AwsError.
view::Position start_within(const view::ItemView& view, const models::dynamodb::Item& start_key,
                            const expression::key_condition::KeyCondition& condition);

}  // namespace quoravin::services::dynamodb::query
