/*
 * Keeps each kind of entry twice: in a set ordered by instant, read from the front to find what is
 * due, and in a map by identity, which tells a setter which ordered entry to drop. A setter must
 * change both sides together, or a stale instant stays in the ordered set.
 */
#include "services/logs/due_index.hpp"

#include "services/logs/book_parts.hpp"

namespace quoravin::services::logs {

using book_parts::saturated_add;

std::vector<DueIndex::Key> DueIndex::due_groups(std::int64_t now) const {
    std::vector<Key> due;
    for (const auto& [instant, key] : due_) {
        if (instant > now) break;
        due.push_back(key);
    }
    return due;
}

// Only the oldest query needs a look. Created at 1000 with a lifetime of 500, it first counts as
// due at 1501.
bool DueIndex::queries_due(std::int64_t now, std::int64_t lifetime_ms) const {
    return !queries_by_created_.empty() &&
           saturated_add(saturated_add(queries_by_created_.begin()->first, lifetime_ms), 1) <= now;
}

void DueIndex::set_group(const Key& key, std::optional<std::int64_t> due) {
    if (const auto known = due_of_.find(key); known != due_of_.end()) {
        due_.erase({known->second, key});
        due_of_.erase(known);
    }
    if (!due) return;
    due_.insert({*due, key});
    due_of_[key] = *due;
}

void DueIndex::set_query(const std::string& id, std::optional<std::int64_t> created) {
    if (const auto known = query_created_.find(id); known != query_created_.end()) {
        queries_by_created_.erase({known->second, id});
        query_created_.erase(known);
    }
    if (!created) return;
    query_created_[id] = *created;
    queries_by_created_.insert({*created, id});
}

}  // namespace quoravin::services::logs
