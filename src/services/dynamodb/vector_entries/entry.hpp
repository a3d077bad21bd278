// The vector entry of one item in one vector index: its vector as 32-bit floats, what the
// index projects of it and its search attributes, cut once per write so that a search reads
// only prepared entries. Pure functions over values; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "models/dynamodb/enumerations.hpp"
#include "models/dynamodb/key.hpp"
#include "models/dynamodb/stored_item.hpp"
#include "models/dynamodb/value.hpp"
#include "models/dynamodb/vectors.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::vectors {

// Vectors hold 1 to this many elements.
constexpr std::size_t max_dimensions = 4096;

struct Entry {
    std::vector<float> vector;
    // For ALL the stored item itself, shared rather than copied.
    std::shared_ptr<const Item> projected;
    Item search_attributes;
    // Item size of `projected` + 4 per dimension + item size of `search_attributes`.
    std::uint64_t size = 0;
};

// The elements as 32-bit floats, each number's decimal text rounded to nearest. Throws
// "Vector dimensions do not match the index", "Vector elements must be numbers", "Vector
// elements must be finite 32-bit numbers" or, for COSINE, "COSINE vectors must have nonzero
// norm" (each a ValidationException).
std::vector<float> numbers(const std::vector<AttributeValue>& values, std::uint64_t dimensions,
                           DistanceFunction distance);
// The names a non-ALL index projects: the table's keys, the non-key attributes, the search
// schema's names (a name listed twice stays twice).
std::vector<AttributeName> projected_names(const VectorIndex& index, const KeySchema& schema);
// The item's entry, or nothing when it has no usable vector or lacks a HASH search attribute.
std::optional<Entry> entry(const VectorIndex& index, const KeySchema& schema,
                           const StoredItemPtr& stored);

}  // namespace quoravin::services::dynamodb::vectors
