// ReplicaGroup: the membership of one global table, shared by the table states of all its
// members (through their replica links) and by the tasks that finish replica changes, so that a
// change made in one region is seen at once in every other. Safe to share between threads:
// changes take the group's mutex (a leaf: taken after a table-state lock, never before one) and
// install a new immutable snapshot of the members, which readers take without the mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "models/dynamodb/names.hpp"
#include "models/dynamodb/replicas.hpp"
#include "models/region.hpp"
#include "services/clock/clock.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::replicas::group {

using models::dynamodb::replicas::GlobalTableView;

// The status of the group as a whole, shown by the version 2017.11.29 operations.
enum class GroupStatus { CREATING, ACTIVE, UPDATING };

enum class GroupVersion { V2017_11_29, V2019_11_21 };

// The changing part of a group.
struct Members {
    // One entry per member table, in ascending byte order of the region names.
    std::map<Region, ReplicaDescription> replicas;
    GroupStatus status = GroupStatus::ACTIVE;
    // Per member, the senders whose replicated writes to it wait for a retry; none is zero.
    std::map<Region, std::size_t> behind;
};

// The status description of a member that writes replicated to it wait for.
inline constexpr std::string_view behind_description =
    "Replication to this replica is behind: replicated writes are being retried";

class ReplicaGroup {
  public:
    // A group made whole by the operation that founds it.
    ReplicaGroup(TableName table, Members members, clock::WallTime created, GroupVersion version,
                 MultiRegionConsistency consistency);
    ReplicaGroup(const ReplicaGroup&) = delete;
    ReplicaGroup& operator=(const ReplicaGroup&) = delete;

    // Fixed at creation.
    const TableName& table() const { return table_; }
    clock::WallTime created() const { return created_; }
    GroupVersion version() const { return version_; }
    MultiRegionConsistency consistency() const { return consistency_; }

    // Whether some member's region differs from `region`, whatever its status.
    bool has_others(const Region& region) const;
    std::optional<ReplicaDescription> replica(const Region& region) const;
    // Stores the description under its own region, replacing that region's member.
    void put(ReplicaDescription description);
    // Removes that region's member; nothing when there is none.
    void remove(const Region& region);
    // Every member's region, in region order.
    std::vector<Region> regions() const;
    // The members other than `region` that are not DELETING, in region order: the receivers of
    // the writes made in `region`. CREATING members are included, so a replica being filled
    // gets the writes made meanwhile.
    std::vector<Region> targets(const Region& region) const;
    // The members other than `region` that are UPDATING or ACTIVE: the sources of a backfill.
    std::vector<Region> settled_others(const Region& region) const;
    // Makes that member ACTIVE only when it has status `expected`.
    void activate(const Region& region, TableStatus expected);
    // The other members as `region` shows them; none when there is no other member.
    std::optional<GlobalTableView> view(const Region& region) const;
    GroupStatus status() const;
    void set_status(GroupStatus status);
    // Counts the changes of the members; readers that keep answers of their own (a link's
    // targets) ask again when it moved. Members read after it are at least that new.
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
    // Makes the group ACTIVE only when its status is `expected`.
    void settle(GroupStatus expected);
    // One sender more (true) or fewer (false) whose writes to `region` wait for a retry; while
    // there is one, the member's description says it is behind.
    void note_behind(const Region& region, bool behind);

  private:
    using Snapshot = std::shared_ptr<const Members>;
    Snapshot members() const { return members_.load(std::memory_order_acquire); }
    // Under the mutex: copies the members, lets `change` alter the copy and installs it.
    template <typename Change>
    void change(Change&& change);

    const TableName table_;
    const clock::WallTime created_;
    const GroupVersion version_;
    const MultiRegionConsistency consistency_;
    std::mutex mutex_;
    std::atomic<Snapshot> members_;
    std::atomic<std::uint64_t> generation_{0};
};

using SharedGroup = std::shared_ptr<ReplicaGroup>;

}  // namespace quoravin::services::dynamodb::replicas::group
