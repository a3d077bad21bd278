// Vector indexes: the index a table keeps (also the decoded index of CreateTable and of an index
// update) and the decoded SearchVectors request. Plain values with deep copies; safe to share
// read-only between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "models/dynamodb/conditions.hpp"
#include "models/dynamodb/enumerations.hpp"
#include "models/dynamodb/index.hpp"
#include "models/dynamodb/names.hpp"
#include "models/dynamodb/value.hpp"

namespace quoravin::models::dynamodb::vectors {

struct SearchSchemaElement {
    AttributeName name;
    SearchSchemaElementType type = SearchSchemaElementType::INLINE_FILTER;
    bool operator==(const SearchSchemaElement&) const = default;
};

// The index ARN is not kept: it is the table ARN, "/index/" and the name.
struct VectorIndex {
    IndexName name;
    AttributeName vector_attribute;
    index::IndexProjection projection;
    std::vector<SearchSchemaElement> search_schema;
    std::uint32_t dimensions = 0;
    std::uint64_t item_count = 0;
    std::uint64_t size_bytes = 0;
    DistanceFunction distance_function = DistanceFunction::COSINE;
    std::optional<bool> backfilling;
    index::IndexStatus status = index::IndexStatus::CREATING;
    bool operator==(const VectorIndex&) const = default;
};

struct CreateVectorIndex {
    VectorIndex index;
    bool operator==(const CreateVectorIndex&) const = default;
};
struct DeleteVectorIndex {
    IndexName name;
    bool operator==(const DeleteVectorIndex&) const = default;
};
using VectorIndexUpdate = std::variant<CreateVectorIndex, DeleteVectorIndex>;

struct VectorSearch {
    IndexName index;
    std::vector<AttributeValue> vector;
    std::uint32_t top_k = 1;
    bool report_capacity = false;
    conditions::ExpressionAttributes attributes;
    std::optional<std::string> condition;
    std::optional<std::string> projection;
    bool operator==(const VectorSearch&) const = default;
};

// The answer of SearchVectors: the items found, best first, each with its score.
struct VectorSearchResult {
    bool report_capacity = false;
    // 4 bytes per element of the query vector, plus the size of every entry that was scored.
    std::uint64_t request_bytes = 0;
    std::vector<std::pair<Item, double>> results;
    bool operator==(const VectorSearchResult&) const = default;
};

}  // namespace quoravin::models::dynamodb::vectors
