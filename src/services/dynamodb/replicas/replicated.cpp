// The replication side of a table state: applying a member's write, the contents a new replica
// is filled from, and the description with the replica view.
#include "services/dynamodb/table_state/table_state.hpp"

namespace quoravin::services::dynamodb::table_state {

using replicas::replication::ReplicatedWrite;

TableDescription TableState::described() const {
    if (!replica) return description;
    TableDescription out = description;
    out.replicas = replica->group()->view(description.region);
    return out;
}

std::optional<Change> TableState::apply_replicated(const ReplicatedWrite& write) {
    if (!replica) return std::nullopt;
    if (!replicas::replication::takes(replica->version(write.key), write)) return std::nullopt;
    // No origin: a replicated write is not sent on. The version is recorded once the commit
    // stands, so a refused commit leaves the key open to the next write.
    auto change = commit(write.key, write.item, std::nullopt);
    if (write.version) replica->record(write.key, *write.version);
    return change;
}

std::vector<ReplicatedWrite> TableState::replica_contents() const {
    std::vector<ReplicatedWrite> out;
    out.reserve(storage_.item_count());
    for (const auto& [partition, held] : storage_.partitions()) {
        for (const auto& [sort, item] : held.items) {
            PrimaryKey key{partition, sort};
            auto version = replica ? replica->version(key) : std::nullopt;
            out.push_back(ReplicatedWrite{item, std::move(version), std::move(key)});
        }
    }
    if (!replica) return out;
    for (const auto& [key, version] : replica->versions())
        if (!storage_.find(key)) out.push_back(ReplicatedWrite{nullptr, version, key});
    return out;
}

}  // namespace quoravin::services::dynamodb::table_state
