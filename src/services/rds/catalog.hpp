// The catalog of RDS: DB subnet groups, DB snapshots (the final snapshots of deleted instances)
// and resource tags on instances, groups and snapshots named by ARN. The functions here run on
// one region's state while the state lock is held (inside `RdsState::with`); the `Rds` methods
// that drive them are catalog_operations.cpp. None of them changes an instance's status, so none
// announces anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/rds/records.hpp"
#include "models/tag.hpp"
#include "services/rds/state.hpp"

namespace quoravin::services::rds::catalog {

using models::rds::DbSnapshot;
using models::rds::SubnetGroup;
using models::tag::Tag;

// What a resource ARN names.
enum class TagKind { instance, subnet_group, snapshot };

struct TagTarget {
    TagKind kind = TagKind::instance;
    std::string name;  // lower case

    bool operator==(const TagTarget&) const = default;
};

// Stores the group unless the region has one of its name ("DBSubnetGroupAlreadyExists");
// returns the stored group.
SubnetGroup register_group(state::RegionState& region, SubnetGroup group);
// Removes the group named (lower case) unless it is missing ("DBSubnetGroupNotFoundFault") or
// an instance, in any status, still names it ("InvalidDBSubnetGroupStateFault" naming the first
// such instance in identifier order).
void drop_group(state::RegionState& region, const std::string& name);
// The snapshots, in identifier order, of the given identifier (when given; a missing one is
// "DBSnapshotNotFound") and of the given instance (when given), both lower case.
std::vector<DbSnapshot> select_snapshots(const state::RegionState& region,
                                         const std::optional<std::string>& snapshot_identifier,
                                         const std::optional<std::string>& instance_identifier);
// "DBSnapshotNotFound" (404) "DBSnapshot {identifier} not found."
AwsError snapshot_not_found(std::string_view identifier);
// The tag list of the target's record, to read or change; a missing record is that kind's
// not-found error.
std::vector<Tag>& tags_of(state::RegionState& region, const TagTarget& target);

}  // namespace quoravin::services::rds::catalog
