/*
 * Derives changed table descriptions by editing a copy and returning it, so the description it
 * starts from stays as it was.
 */
#include <algorithm>

#include "models/dynamodb/table.hpp"

namespace quoravin::models::dynamodb::table {

TableDescription TableDescription::without_index(const IndexName& index_name) const {
    TableDescription out = *this;
    // Has to come before the pruning below: `keyed` looks at the indexes still in `out`, and would
    // otherwise find the dropped index's own keys in use.
    std::erase_if(out.indexes, [&](const auto& index) { return index.name == index_name; });
    auto keyed = [&](const AttributeName& name) {
        auto in = [&](const KeySchema& schema) {
            return schema.hash.name == name || (schema.range && schema.range->name == name);
        };
        return in(out.key_schema) ||
               std::any_of(out.indexes.begin(), out.indexes.end(),
                           [&](const auto& index) { return in(index.key_schema); });
    };
    std::erase_if(out.attribute_definitions,
                  [&](const auto& definition) { return !keyed(definition.name); });
    return out;
}

TableDescription TableDescription::activated(bool keep_index_states) const {
    TableDescription out = *this;
    out.status = TableStatus::ACTIVE;
    if (keep_index_states) return out;
    for (auto& index : out.indexes) {
        // Only CREATING moves on, so an index that is being deleted keeps its status.
        if (index.status == TableStatus::CREATING) {
            index.status = TableStatus::ACTIVE;
            index.backfilling = false;
        }
    }
    for (auto& index : out.vector_indexes) {
        if (index.status == TableStatus::CREATING) index.status = TableStatus::ACTIVE;
    }
    // The table itself is ACTIVE on either path; the flag decides only about the indexes.
    return out;
}

}  // namespace quoravin::models::dynamodb::table
