// The global secondary index changes of UpdateTable, applied to the table's new description
// under the table's lock: the billing phases, then each Create, Update and Delete entry in
// order. Pure functions over values; safe from any thread. A refusal is the first failing
// rule's AwsError, and the description given is left as it was.
#pragma once

#include "models/date_time.hpp"
#include "models/dynamodb/index.hpp"
#include "models/dynamodb/requests.hpp"
#include "models/dynamodb/table.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::indexes {

// Global tables hold at most this many global indexes, whatever their status.
constexpr std::size_t max_global_indexes = 20;

// `updated` (the description `updates::apply` made of `old`) with every index change of
// `update` at `now`: a Create appends a CREATING, backfilling index; an Update makes its index
// UPDATING; a Delete makes its index DELETING.
TableDescription changed(const TableDescription& old, const TableDescription& updated,
                         const TableUpdate& update, Instant now);
// `description` with the index of the same name replaced by `index`, in its place.
TableDescription replaced(const TableDescription& description, const IndexDescription& index);

}  // namespace quoravin::services::dynamodb::indexes
