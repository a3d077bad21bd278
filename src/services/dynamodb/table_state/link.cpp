/*
 * Versions a table's own writes and defers them to the group's other members; writes arriving from
 * those members are only recorded here.
 */
#include "services/dynamodb/table_state/link.hpp"

#include <stdexcept>
#include <utility>

#include "services/dynamodb/table_state/replication.hpp"

namespace quoravin::services::dynamodb::replicas::link {

ReplicaLink::ReplicaLink(group::SharedGroup group,
                         std::shared_ptr<replication::Replication> replication)
    : group_(std::move(group)), replication_(std::move(replication)) {
    if (!group_) throw std::invalid_argument("ReplicaLink needs a replica group");
    if (!replication_) throw std::invalid_argument("ReplicaLink needs the replication");
}

std::optional<WriteVersion> ReplicaLink::version(const PrimaryKey& key) const {
    const auto found = versions_.find(key);
    if (found == versions_.end()) return std::nullopt;
    return found->second;
}

// Overwrites without comparing, so apply_replicated first checks the recorded version with takes.
void ReplicaLink::record(const PrimaryKey& key, const WriteVersion& version) {
    versions_.insert_or_assign(key, version);
}

void ReplicaLink::send(const Region& region, const models::dynamodb::Change& change) {
    auto found = versions_.find(change.key);
    const std::optional<WriteVersion> previous =
        found == versions_.end() ? std::nullopt : std::optional(found->second);
    // Building on the previous version keeps two writes to one key in order even at the same clock
    // instant.
    const auto version = WriteVersion::after(previous, replication_->now(), region);
    if (found == versions_.end()) {
        versions_.emplace(change.key, version);
    } else {
        found->second = version;
    }
    // Read before the targets: if members change in between, the old number sits beside newer
    // targets and the next send just asks again. The reverse order could keep stale targets.
    const auto generation = group_->generation();
    if (targets_generation_ != generation || targets_region_ != region) {
        targets_ = std::make_shared<const std::vector<Region>>(group_->targets(region));
        targets_generation_ = generation;
        targets_region_ = region;
    }
    // The version stays recorded even without targets, so replica_contents can pass it on later.
    if (targets_->empty()) return;
    replication::defer(replication_, region, group_, targets_,
                       replication::ReplicatedWrite{change.new_item, version, change.key});
}

}  // namespace quoravin::services::dynamodb::replicas::link
