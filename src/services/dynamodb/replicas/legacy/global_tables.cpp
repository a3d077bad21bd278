/*
 * Keeps replica groups by table name behind one mutex, held for each whole operation. Claiming a
 * name and releasing it are the two changes; lookups hand out shared handles that stay usable
 * after the lock is gone.
 */
#include "services/dynamodb/replicas/legacy/global_tables.hpp"

#include "models/dynamodb/messages/replicas.hpp"

namespace quoravin::services::dynamodb::replicas::legacy {

std::vector<group::SharedGroup> GlobalTables::all() const {
    std::lock_guard lock(mutex_);
    std::vector<group::SharedGroup> out;
    out.reserve(groups_.size());
    for (const auto& entry : groups_) out.push_back(entry.second);
    return out;
}

group::SharedGroup GlobalTables::find(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto found = groups_.find(name);
    return found == groups_.end() ? nullptr : found->second;
}

void GlobalTables::claim(group::SharedGroup group) {
    std::lock_guard lock(mutex_);
    // `try_emplace` checks and inserts in one step and leaves an existing group untouched, so a
    // refused claim changes nothing.
    auto [at, added] = groups_.try_emplace(group->table(), group);
    if (!added) {
        throw models::dynamodb::messages::replicas::global_table_exists();
    }
}

void GlobalTables::release(const group::SharedGroup& group) {
    std::lock_guard lock(mutex_);
    auto found = groups_.find(group->table());
    // The handle is compared too, so a late release cannot remove another group that has since
    // claimed the name.
    if (found != groups_.end() && found->second == group) groups_.erase(found);
}

}  // namespace quoravin::services::dynamodb::replicas::legacy
