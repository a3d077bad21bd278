/*
 * Keeps the replicas of one table, with their statuses and the group's own status, as a snapshot
 * that is replaced and not edited. Every change goes through one helper that copies the current
 * snapshot, alters the copy and publishes it. Readers take one snapshot and work from it
 * throughout, so their answer is consistent even while a change is published. Status settling
 * names the status it expects, so a late settle does not overwrite a newer one.
 */
#include "services/dynamodb/table_state/group.hpp"

#include <utility>

namespace quoravin::services::dynamodb::replicas::group {

ReplicaGroup::ReplicaGroup(TableName table, Members members, clock::WallTime created,
                           GroupVersion version, MultiRegionConsistency consistency)
    : table_(std::move(table)),
      created_(created),
      version_(version),
      consistency_(consistency),
      members_(std::make_shared<const Members>(std::move(members))) {}

// Runs `change` on a private copy; when it returns false the copy is dropped and the generation
// stays as it was. The mutex covers copy and publication together, otherwise two changes could
// start from the same snapshot and one would be lost. The callback must not start another change,
// as mutex_ is already held.
template <typename Change>
void ReplicaGroup::change(Change&& change) {
    std::lock_guard guard(mutex_);
    auto next = std::make_shared<Members>(*members());
    if (!change(*next)) return;
    members_.store(std::move(next), std::memory_order_release);
    // Raised after the snapshot is stored, so whoever acquires the new generation also finds that
    // snapshot or a later one.
    generation_.fetch_add(1, std::memory_order_release);
}

bool ReplicaGroup::has_others(const Region& region) const {
    const auto current = members();
    for (const auto& [member, _] : current->replicas)
        if (member != region) return true;
    return false;
}

std::optional<ReplicaDescription> ReplicaGroup::replica(const Region& region) const {
    const auto current = members();
    const auto found = current->replicas.find(region);
    if (found == current->replicas.end()) return std::nullopt;
    return found->second;
}

void ReplicaGroup::put(ReplicaDescription description) {
    change([&](Members& next) {
        // Copied out because the description is moved from in the next statement, where its region
        // serves as the key.
        const Region region = description.region;
        next.replicas.insert_or_assign(region, std::move(description));
        return true;
    });
}

void ReplicaGroup::remove(const Region& region) {
    change([&](Members& next) {
        next.behind.erase(region);
        // For a region that is no replica this returns false, which also discards the erasure from
        // `behind`.
        return next.replicas.erase(region) > 0;
    });
}

void ReplicaGroup::note_behind(const Region& region, bool behind) {
    change([&](Members& next) {
        // A count and not a flag, so overlapping notes must all be withdrawn: after two true and
        // one false the region is still behind. A surplus false stops at zero.
        auto& count = next.behind[region];
        if (behind) {
            ++count;
        } else if (count > 0) {
            --count;
        }
        // Zero entries must go, because view() tests only whether the region is present.
        if (count == 0) next.behind.erase(region);
        return true;
    });
}

std::vector<Region> ReplicaGroup::regions() const {
    const auto current = members();
    std::vector<Region> out;
    out.reserve(current->replicas.size());
    for (const auto& [region, _] : current->replicas) out.push_back(region);
    return out;
}

std::vector<Region> ReplicaGroup::targets(const Region& region) const {
    const auto current = members();
    std::vector<Region> out;
    for (const auto& [member, description] : current->replicas)
        if (member != region && description.status != TableStatus::DELETING) out.push_back(member);
    return out;
}

// Narrower than targets(): only UPDATING and ACTIVE members qualify, while targets() leaves out
// just the DELETING ones.
std::vector<Region> ReplicaGroup::settled_others(const Region& region) const {
    const auto current = members();
    std::vector<Region> out;
    for (const auto& [member, description] : current->replicas)
        if (member != region && (description.status == TableStatus::UPDATING ||
                                 description.status == TableStatus::ACTIVE))
            out.push_back(member);
    return out;
}

void ReplicaGroup::activate(const Region& region, TableStatus expected) {
    change([&](Members& next) {
        const auto found = next.replicas.find(region);
        // If a replica expected to be UPDATING has meanwhile become DELETING or is gone, nothing
        // is published.
        if (found == next.replicas.end() || found->second.status != expected) return false;
        found->second.status = TableStatus::ACTIVE;
        return true;
    });
}

std::optional<GlobalTableView> ReplicaGroup::view(const Region& region) const {
    const auto current = members();
    GlobalTableView out;
    for (const auto& [member, description] : current->replicas) {
        if (member == region) continue;
        out.replicas.push_back(description);
        // Changes only the copy in the view; the stored description keeps its own text.
        if (current->behind.contains(member))
            out.replicas.back().status_description = std::string(behind_description);
    }
    // A group whose only member is `region` has no view.
    if (out.replicas.empty()) return std::nullopt;
    out.version_2019 = version_ == GroupVersion::V2019_11_21;
    if (out.version_2019) out.consistency = consistency_;
    return out;
}

GroupStatus ReplicaGroup::status() const { return members()->status; }

void ReplicaGroup::set_status(GroupStatus status) {
    change([&](Members& next) {
        next.status = status;
        return true;
    });
}

void ReplicaGroup::settle(GroupStatus expected) {
    change([&](Members& next) {
        // The same guard as in activate, here for the status of the whole group.
        if (next.status != expected) return false;
        next.status = GroupStatus::ACTIVE;
        return true;
    });
}

}  // namespace quoravin::services::dynamodb::replicas::group
