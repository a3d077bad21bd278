/*
 * Works on one region's state: adds and drops subnet groups, selects snapshots and finds the tag
 * list of a resource. Each function checks before it changes anything, so one of its own refusals
 * leaves the region as it was. None of them takes a lock, so callers must keep other threads from
 * changing the region during a call.
 */
#include "services/rds/catalog.hpp"

#include <algorithm>
#include <utility>

#include "models/aws/arn.hpp"
#include "models/aws/tags.hpp"
#include "models/rds/arns.hpp"
#include "models/unicode_case.hpp"
#include "services/rds/errors.hpp"
#include "services/rds/validate.hpp"

namespace quoravin::services::rds::catalog {

// The region stores a copy and the caller gets another, so later edits to the returned group do
// not reach the region.
SubnetGroup register_group(state::RegionState& region, SubnetGroup group) {
    if (region.subnet_groups.count(group.name) != 0) {
        throw AwsError("DBSubnetGroupAlreadyExists",
                       "The DB subnet group '" + group.name + "' already exists.", 400);
    }
    region.subnet_groups.emplace(group.name, group);
    return group;
}

void drop_group(state::RegionState& region, const std::string& name) {
    const auto group = region.subnet_groups.find(name);
    if (group == region.subnet_groups.end()) throw service::subnet_group_not_found(name);
    // Instances refer to their group by name, so all of them are searched before the group goes.
    // The error names the first user found.
    for (const auto& [identifier, instance] : region.instances) {
        if (instance.subnet_group_name == name) {
            throw AwsError("InvalidDBSubnetGroupStateFault",
                           "Cannot delete the subnet group '" + name +
                               "' because at least one database instance: " + identifier +
                               " is still using it.",
                           400);
        }
    }
    region.subnet_groups.erase(group);
}

std::vector<DbSnapshot> select_snapshots(const state::RegionState& region,
                                         const std::optional<std::string>& snapshot_identifier,
                                         const std::optional<std::string>& instance_identifier) {
    // An unknown snapshot is an error, but an instance without snapshots gives an empty list. With
    // both filters, an existing snapshot of another instance also gives an empty list.
    if (snapshot_identifier && region.snapshots.count(*snapshot_identifier) == 0) {
        throw snapshot_not_found(*snapshot_identifier);
    }
    std::vector<DbSnapshot> selected;
    for (const auto& [identifier, snapshot] : region.snapshots) {
        if (snapshot_identifier && identifier != *snapshot_identifier) continue;
        if (instance_identifier && snapshot.instance_identifier != *instance_identifier) continue;
        selected.push_back(snapshot);
    }
    return selected;
}

AwsError snapshot_not_found(std::string_view identifier) {
    return AwsError("DBSnapshotNotFound", "DBSnapshot " + std::string(identifier) + " not found.",
                    404);
}

// Returns the stored list itself, so edits take effect in the region at once. The reference holds
// only while the resource stays in its map.
std::vector<Tag>& tags_of(state::RegionState& region, const TagTarget& target) {
    switch (target.kind) {
        case TagKind::instance: {
            const auto found = region.instances.find(target.name);
            if (found == region.instances.end()) throw service::instance_not_found(target.name);
            return found->second.tags;
        }
        case TagKind::subnet_group: {
            const auto found = region.subnet_groups.find(target.name);
            if (found == region.subnet_groups.end()) {
                throw service::subnet_group_not_found(target.name);
            }
            return found->second.tags;
        }
        // Leaves the switch so that the snapshot lookup ends the function and every path returns
        // or throws.
        case TagKind::snapshot:
            break;
    }
    const auto found = region.snapshots.find(target.name);
    if (found == region.snapshots.end()) throw snapshot_not_found(target.name);
    return found->second.tags;
}

}  // namespace quoravin::services::rds::catalog
