// Replication: the service-wide carrier of global tables' item changes. Each change goes to each
// target region as one task over the region link, so an operator's partition holds or drops it
// there, and the writer never waits for a target. Built once by the service; safe to share
// between threads (it keeps no state of its own beyond its collaborators). The writes a thread
// commits wait in a list of that thread until it releases the table's lock.
#pragma once

#include <memory>
#include <vector>

#include "models/region.hpp"
#include "services/clock/clock.hpp"
#include "services/dynamodb/replicas/group.hpp"
#include "services/dynamodb/replicas/replicated_write.hpp"
#include "services/partitions/link.hpp"

namespace quoravin::services::dynamodb::catalog {
class Catalog;
}

namespace quoravin::services::dynamodb::replicas::replication {

class Replication {
  public:
    Replication(std::weak_ptr<const catalog::Catalog> catalog,
                std::shared_ptr<partitions::link::RegionLink> link,
                std::shared_ptr<const clock::Clock> clock);
    Replication(const Replication&) = delete;
    Replication& operator=(const Replication&) = delete;

    clock::WallTime now() const { return clock_->now(); }

    // One delivery task per target, in order, handed to the region link. When it runs, the task
    // applies the write to the table of the group's name in its target region if that table is
    // still linked to `group`, and drops it otherwise (also when the catalog is gone).
    void send(const Region& source, const group::SharedGroup& group,
              const std::vector<Region>& targets, const ReplicatedWrite& write) const;

  private:
    std::weak_ptr<const catalog::Catalog> catalog_;
    std::shared_ptr<partitions::link::RegionLink> link_;
    std::shared_ptr<const clock::Clock> clock_;
};

// The targets of a member's writes, shared by the writes that go to them.
using Targets = std::shared_ptr<const std::vector<Region>>;

// Keeps a committed write for `send_deferred` on this thread, so that its tasks are handed out
// after the table's lock is released rather than under it.
void defer(std::shared_ptr<const Replication> replication, const Region& source,
           group::SharedGroup group, Targets targets, ReplicatedWrite write);
// Sends every write this thread deferred, in order; a write whose sending fails is logged and
// dropped, the rest still go. Called by the table lock's holder once it has let the lock go.
void send_deferred() noexcept;

}  // namespace quoravin::services::dynamodb::replicas::replication
