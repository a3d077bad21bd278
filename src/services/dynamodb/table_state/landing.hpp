// Landing: where the replication (replication.hpp) applies a write it carried to a global
// table's member, implemented by the catalog of tables (catalog.hpp), which the service hands to
// the replication when it builds both. An implementation is safe to call from any thread.
#pragma once

#include "models/region.hpp"
#include "services/dynamodb/table_state/group.hpp"
#include "services/dynamodb/table_state/replicated_write.hpp"

namespace quoravin::services::dynamodb::replicas::replication {

class Landing {
  public:
    virtual ~Landing() = default;

    // Applies the write to the table of the group's name in `target` if that table is still
    // linked to `group`; nothing otherwise.
    virtual void land(const Region& target, const group::SharedGroup& group,
                      const ReplicatedWrite& write) const = 0;
};

}  // namespace quoravin::services::dynamodb::replicas::replication
