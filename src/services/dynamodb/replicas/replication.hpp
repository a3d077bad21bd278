// Replication: the service-wide carrier of global tables' item changes. Each change goes to each
// target region as one task over the region link, so an operator's partition holds or drops it
// there, and the writer never waits for a target. Built once by the service; safe to share
// between threads (it keeps no state of its own beyond its collaborators).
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

}  // namespace quoravin::services::dynamodb::replicas::replication
