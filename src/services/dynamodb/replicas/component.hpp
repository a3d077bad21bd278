// Replicas: the global tables of the DynamoDB service, of both versions: the replica updates of
// UpdateTable (version 2019.11.21), the global table operations of version 2017.11.29, their
// settings and the replica auto-scaling description.
// A component of the DynamoDB service, which owns it (one per service, never copied); safe to
// use from any thread: its state is the service's shared parts, which guard themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/dynamodb/requests.hpp"
#include "services/dynamodb/types.hpp"
#include "services/engine/component.hpp"

namespace quoravin::services::dynamodb {

class DynamoDbComponents;

class Replicas : engine::Component<DynamoDbComponents> {
  public:
    using Component::Component;

    // The ReplicaUpdates (and MultiRegionConsistency) of UpdateTable
    // (replicas/update_replicas.cpp): checks the request and the table, makes a CREATING replica
    // table per Create entry in its region (all taken back when the request fails), stores the
    // group's new members, makes the table UPDATING and hands the fills, overrides and removals to
    // the background runner. Returns the table's description with its replica view.
    TableDescription update_replicas(const Region& region, const TableRef& table,
                                     const models::dynamodb::requests::TableUpdate& update);
    // Global tables of version 2017.11.29 (replicas/legacy/operations.cpp): a registry of
    // replica groups by name, in memory. Each operation checks everything before it changes
    // anything; a refusal leaves the registry, the groups and the tables as they were.
    // CreateGlobalTable: binds the empty, stream-enabled tables of that name in the regions
    // into a new group (CREATING until its settling task runs).
    global_records::GlobalTableDescription create_global_table(
        const std::string& name, const std::vector<std::string>& regions);
    // UpdateGlobalTable: links joining tables and unlinks deleted members (their tables stay);
    // the group is UPDATING until its settling task runs.
    global_records::GlobalTableDescription update_global_table(
        const std::string& name, const std::vector<global_records::GlobalReplicaUpdate>& updates);
    global_records::GlobalTableDescription describe_global_table(const std::string& name) const;
    global_records::GlobalTablePage list_global_tables(
        const global_records::ListGlobalTables& request) const;
    // Global table settings (replicas/settings/global_settings.cpp).
    global_records::GlobalTableSettings describe_global_table_settings(
        const std::string& name) const;
    // Locks every member table in ascending region order, checks the change of each and only
    // then applies it, all under those locks; each changed table is UPDATING until its
    // activation runs. A refusal changes no table.
    global_records::GlobalTableSettings update_global_table_settings(
        const global_records::GlobalSettingsUpdate& request);
    // The replica auto-scaling description of the table (replicas/auto_scaling.cpp): one entry
    // per member table of its group that exists, or its own region alone (ACTIVE) without one.
    // Changes nothing.
    models::dynamodb::global_tables::TableAutoScaling table_replica_auto_scaling(
        const Region& region, const TableRef& table) const;

  private:
    // Takes back the replica tables a failed replica update made: their streams disabled and
    // settled, their catalog entries removed.
    void release_replicas(const std::vector<SharedTable>& tables) const;
    // Fills the CREATING replica of `region` from the group's settled members and makes it and
    // its member ACTIVE; dropped when the replica is gone, not CREATING or unlinked.
    void backfill_later(const Region& region,
                        std::shared_ptr<replicas::group::ReplicaGroup> group) const;
    // Applies an Update entry's overrides to its replica table (when it is still linked to the
    // group), then makes its member ACTIVE.
    void override_later(const models::dynamodb::replicas::ReplicaMember& entry,
                        std::shared_ptr<replicas::group::ReplicaGroup> group) const;
    global_records::GlobalTableDescription global_description(
        const replicas::group::ReplicaGroup& group) const;
    // One background task that makes the group ACTIVE when it is still `expected`.
    void settle_global_later(std::shared_ptr<replicas::group::ReplicaGroup> group,
                             replicas::group::GroupStatus expected) const;
    global_records::GlobalTableSettings global_settings(
        const replicas::group::ReplicaGroup& group) const;
    // The member tables of `group`: for each member region in order, that region's table of the
    // group's name; regions without that table are skipped.
    std::vector<SharedTable> group_tables(const replicas::group::ReplicaGroup& group) const;
};

}  // namespace quoravin::services::dynamodb
