#include "services/dynamodb/table_state/member_writes.hpp"

namespace quoravin::services::dynamodb::table_state {

using replicas::replication::ReplicatedWrite;

std::optional<Change> apply_replicated(TableState& state, const ReplicatedWrite& write) {
    auto& replica = state.replica;
    if (!replica) return std::nullopt;
    if (!replicas::replication::takes(replica->version(write.key), write)) return std::nullopt;
    // No origin: a replicated write is not sent on. The version is recorded once the commit
    // stands, so a refused commit leaves the key open to the next write.
    auto change = state.commit(write.key, write.item, std::nullopt);
    if (write.version) replica->record(write.key, *write.version);
    return change;
}

std::vector<ReplicatedWrite> replica_contents(const TableState& state) {
    const auto& storage = state.storage();
    const auto& replica = state.replica;
    std::vector<ReplicatedWrite> out;
    out.reserve(storage.item_count());
    for (const auto& [partition, held] : storage.partitions()) {
        for (const auto& [sort, item] : held.items) {
            PrimaryKey key{partition, sort};
            auto version = replica ? replica->version(key) : std::nullopt;
            out.push_back(ReplicatedWrite{item, std::move(version), std::move(key)});
        }
    }
    if (!replica) return out;
    for (const auto& [key, version] : replica->versions())
        if (!storage.find(key)) out.push_back(ReplicatedWrite{nullptr, version, key});
    return out;
}

}  // namespace quoravin::services::dynamodb::table_state
