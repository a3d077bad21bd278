// The rules of vector index definitions: the indexes of CreateTable and the vector index
// updates of UpdateTable. Pure functions over values; safe from any thread. A refusal is the
// first failing rule's AwsError, and nothing has been stored when it is thrown.
#pragma once

#include <vector>

#include "models/dynamodb/names.hpp"
#include "models/dynamodb/table.hpp"
#include "models/dynamodb/vectors.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::vectors {

using models::dynamodb::vectors::VectorIndexUpdate;

// A table holds at most this many vector indexes, DELETING ones included.
constexpr std::size_t max_vector_indexes = 5;

// At most five, and no name twice nor among `secondary` (the table's other index names).
void validate_indexes(const std::vector<models::dynamodb::vectors::VectorIndex>& indexes,
                      const std::vector<IndexName>& secondary);
// Applies `updates` to `updated` (the description being built from `current`): a Delete makes
// its ACTIVE index DELETING, a Create appends its index CREATING and backfilling. The count and
// name rules hold for the result even without updates.
void changed(const TableDescription& current, TableDescription& updated,
             const std::vector<VectorIndexUpdate>& updates);

}  // namespace quoravin::services::dynamodb::vectors
