/*
 * Keeps the tables in one ordered map with a counter per region, both guarded by one mutex.
 * Claiming and removing change map and counter together, so the limit check can rely on the
 * counter. Tables are handed out as shared pointers, so one that a caller holds outlives its
 * removal from the map.
 */
#include "services/dynamodb/table_state/catalog.hpp"

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/table_state/member_writes.hpp"

namespace quoravin::services::dynamodb::catalog {

SharedTable Catalog::find(const Region& region, const TableName& name) const {
    std::lock_guard lock(mutex_);
    auto found = tables_.find(Key{region.name(), name});
    return found == tables_.end() ? nullptr : found->second;
}

std::pair<bool, SharedTable> Catalog::claim(TableState state) {
    Key key{state.description.region.name(), state.description.name};
    std::lock_guard lock(mutex_);
    auto found = tables_.find(key);
    if (found != tables_.end()) return {true, found->second};
    // A region seen for the first time gets a counter of zero here. The name was looked up before
    // the limit, so a taken name is reported as taken even in a full region.
    auto& count = counts_[key.first];
    if (count >= max_tables_) throw models::dynamodb::messages::table_limit_exceeded(max_tables_);
    auto table = std::make_shared<table_state::Table>(std::move(state));
    tables_.emplace(std::move(key), table);
    ++count;
    return {false, table};
}

SharedTable Catalog::insert(TableState state) {
    // Copied first, because claim takes the state away and the error still needs the name.
    auto name = state.description.name;
    auto [taken, table] = claim(std::move(state));
    if (taken) throw models::dynamodb::messages::table_exists(name);
    return table;
}

template <class Visit>
void Catalog::each(const Region& region, Visit visit) const {
    std::lock_guard lock(mutex_);
    // One region's entries are contiguous, from its empty name on.
    for (auto it = tables_.lower_bound(Key{region.name(), ""});
         it != tables_.end() && it->first.first == region.name(); ++it) {
        // The visitor runs with mutex_ held, so it must not call back into the catalog.
        visit(it->first.second, it->second);
    }
}

std::vector<TableName> Catalog::names(const Region& region) const {
    std::vector<TableName> out;
    each(region, [&](const TableName& name, const SharedTable&) { out.push_back(name); });
    return out;
}

std::vector<SharedTable> Catalog::tables(const Region& region) const {
    std::vector<SharedTable> out;
    each(region, [&](const TableName&, const SharedTable& table) { out.push_back(table); });
    return out;
}

void Catalog::remove(const Region& region, const TableName& name, const std::string& table_id) {
    std::lock_guard lock(mutex_);
    auto found = tables_.find(Key{region.name(), name});
    if (found == tables_.end()) return;
    if (found->second->id() != table_id) return;
    tables_.erase(found);
    // The counter is sure to exist, since claim created it before adding the entry.
    --counts_.find(region.name())->second;
}

void Catalog::land(const Region& target, const replicas::group::SharedGroup& group,
                   const replicas::replication::ReplicatedWrite& write) const {
    // find has released the catalog mutex by the time the table is locked.
    auto table = find(target, group->table());
    if (!table) return;
    auto locked = table_state::Table::lock(std::move(table));
    // Checked under the table's lock, since the link may have changed after the lookup; a write
    // for another group is dropped silently.
    if (!locked->replica || locked->replica->group() != group) return;
    apply_replicated(*locked, write);
}

}  // namespace quoravin::services::dynamodb::catalog
