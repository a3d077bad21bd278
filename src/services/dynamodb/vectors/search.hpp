// The pieces of SearchVectors over one index's prepared entries: the check of its search
// condition and the best-TopK selection. Pure functions and a value type; safe from any thread
// (a Ranking is used by one search only).
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "models/dynamodb/vectors.hpp"
#include "services/dynamodb/expression/ast.hpp"
#include "services/dynamodb/vector_entries/entries.hpp"

namespace quoravin::services::dynamodb::vectors::search {

// A tree of AND nodes over `path = value` leaves, each path one top-level search schema
// attribute named once. Adds the names compared to `seen`. Throws "Search conditions support
// equality joined with AND only" or "Search conditions require distinct top-level search
// schema attributes" (ValidationException).
void validate_condition(const expression::ast::Condition& condition, const VectorIndex& index,
                        std::set<std::string>& seen);

// One scored entry, by reference into the index's entries (valid while the table is locked).
struct Scored {
    const PrimaryKey* key;
    const Entry* entry;
    double score;
};

// The best `top_k` of the entries offered in primary-key order, held in a bounded heap.
class Ranking {
  public:
    Ranking(DistanceFunction distance, std::size_t top_k);
    void offer(const Scored& scored);
    // Best first: by score, equal scores in primary-key order.
    std::vector<Scored> best() &&;

  private:
    bool before(const Scored& a, const Scored& b) const;
    DistanceFunction distance_;
    std::size_t top_k_;
    std::vector<Scored> heap_;
};

}  // namespace quoravin::services::dynamodb::vectors::search
