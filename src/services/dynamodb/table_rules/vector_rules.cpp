/*
 * Checks the vector index definitions of a table and applies index updates to the description
 * being built. Both entry points end in the same count and name check, so creating and updating a
 * table are held to the same limits. A broken rule is thrown as an AwsError with status 400.
 * Updates are applied in place, so after a refusal `updated` may be partly changed.
 */
#include "services/dynamodb/table_rules/vector_rules.hpp"

#include <algorithm>
#include <set>

#include "models/error.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::vectors {

using models::dynamodb::vectors::DeleteVectorIndex;

namespace {

AwsError refusal(std::string message, std::string code = "ValidationException") {
    return AwsError(std::move(code), std::move(message), 400);
}

void counted_and_distinct(const std::vector<VectorIndex>& indexes,
                          const std::vector<IndexName>& secondary) {
    if (indexes.size() > max_vector_indexes) {
        throw refusal("Local limit is five vector indexes per table");
    }
    // Seeding the set with the secondary index names makes a clash with one of them fail just like
    // a repeated vector index name.
    std::set<IndexName> names(secondary.begin(), secondary.end());
    for (const auto& index : indexes) {
        if (!names.insert(index.name).second) throw refusal("Duplicate index name");
    }
}

std::vector<IndexName> secondary_names(const TableDescription& description) {
    std::vector<IndexName> out;
    for (const auto& index : description.indexes) out.push_back(index.name);
    return out;
}

}  // namespace

void validate_indexes(const std::vector<VectorIndex>& indexes,
                      const std::vector<IndexName>& secondary) {
    counted_and_distinct(indexes, secondary);
}

void changed(const TableDescription& current, TableDescription& updated,
             const std::vector<VectorIndexUpdate>& updates) {
    for (const auto& update : updates) {
        if (const auto* removed = std::get_if<DeleteVectorIndex>(&update)) {
            auto& list = updated.vector_indexes;
            const auto found = std::find_if(list.begin(), list.end(), [&](const auto& index) {
                return index.name == removed->name;
            });
            if (found == list.end()) throw refusal("Vector index does not exist");
            // Earlier updates of the same call are already visible here, so deleting one index
            // twice is refused the second time, when it is DELETING.
            if (found->status != IndexStatus::ACTIVE) throw refusal("Vector index is not ACTIVE");
            found->status = IndexStatus::DELETING;
        } else {
            auto added = std::get<CreateVectorIndex>(update).index;
            added.backfilling = true;
            updated.vector_indexes.push_back(std::move(added));
        }
    }
    // Looks at `current`, because the loop has just put transitions of its own into `updated`. A
    // missing index is therefore reported before a transition in progress.
    if (!updates.empty() &&
        std::any_of(current.vector_indexes.begin(), current.vector_indexes.end(),
                    [](const auto& index) { return index.status != IndexStatus::ACTIVE; })) {
        throw refusal("Vector index transition is in progress", "ResourceInUseException");
    }
    // DELETING entries still count: from five indexes, one Delete and one Create give six entries
    // and are refused.
    counted_and_distinct(updated.vector_indexes, secondary_names(updated));
}

}  // namespace quoravin::services::dynamodb::vectors
