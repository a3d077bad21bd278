// ReplicaLink: a table's membership of a global table, held in its state while it belongs to a
// group: the shared group, the service's replication and the write version of every item key the
// table has written or accepted. A plain value guarded by its table's lock; `send` runs under it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "models/dynamodb/records.hpp"
#include "models/region.hpp"
#include "services/dynamodb/table_state/group.hpp"
#include "models/dynamodb/change.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::replicas::replication {
class Replication;
}

namespace quoravin::services::dynamodb::replicas::link {

// Ordered by partition value, then sort value; entries are never pruned (one for a deleted item
// marks the deletion).
using Versions = std::map<PrimaryKey, WriteVersion>;

class ReplicaLink {
  public:
    ReplicaLink(group::SharedGroup group, std::shared_ptr<replication::Replication> replication);

    const group::SharedGroup& group() const { return group_; }
    const Versions& versions() const { return versions_; }
    // The version recorded for the key, or none.
    std::optional<WriteVersion> version(const PrimaryKey& key) const;
    void record(const PrimaryKey& key, const WriteVersion& version);

    // Stamps the committed change of the table in `region` with a version after the one
    // recorded for its key, records it and defers it for every target of the group; the
    // replication gets it when the caller lets the table's lock go (`send_deferred`). The caller
    // holds the table's lock and has checked that the change altered the item and was not
    // itself replicated.
    void send(const Region& region, const models::dynamodb::Change& change);

  private:
    group::SharedGroup group_;
    std::shared_ptr<replication::Replication> replication_;
    Versions versions_;
    // The group's targets for `targets_region_` as of `targets_generation_`: the write path
    // reads the shared member snapshot only when the group changed.
    std::shared_ptr<const std::vector<Region>> targets_;
    Region targets_region_;
    std::optional<std::uint64_t> targets_generation_;
};

}  // namespace quoravin::services::dynamodb::replicas::link
