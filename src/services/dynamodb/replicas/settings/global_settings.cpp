// DescribeGlobalTableSettings and UpdateGlobalTableSettings on the DynamoDB replicas component: the
// settings of a global table of version 2017.11.29 are those of its member tables.
#include "models/dynamodb/messages/replicas.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/replicas/component.hpp"
#include "services/dynamodb/replicas/legacy/global_tables.hpp"
#include "services/dynamodb/replicas/settings/settings.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"

namespace quoravin::services::dynamodb {

namespace refusals = models::dynamodb::messages::replicas;
using global_records::GlobalTableSettings;
using global_records::ReplicaIndexSettings;
using global_records::ReplicaSettingsDescription;
using replicas::group::ReplicaGroup;

namespace {

// Copies values out and keeps no reference to the table, so it may be given a description that is
// held only for the length of the call.
ReplicaSettingsDescription replica_settings_of(const TableDescription& table) {
    ReplicaSettingsDescription out;
    out.region_name = table.region.name();
    out.replica_status = TableStatus::ACTIVE;
    out.billing_mode = table.billing_mode;
    out.last_update_to_pay_per_request = table.last_update_to_pay_per_request;
    out.read_capacity_units = table.provisioned_throughput.read_capacity_units;
    out.write_capacity_units = table.provisioned_throughput.write_capacity_units;
    for (const auto& index : table.indexes) {
        // Local secondary indexes share the table's capacity and have none of their own to report.
        if (index.kind != models::dynamodb::index::IndexKind::Global) continue;
        ReplicaIndexSettings settings;
        settings.index_name = index.name;
        settings.index_status = index.status;
        // An index without throughput is still listed, with its capacities left as they were
        // constructed.
        if (index.provisioned_throughput) {
            settings.read_capacity_units = index.provisioned_throughput->read_capacity_units;
            settings.write_capacity_units = index.provisioned_throughput->write_capacity_units;
        }
        out.index_settings.push_back(std::move(settings));
    }
    out.table_class = table.table_class;
    return out;
}

}  // namespace

// The tables are read one after another, each under its own read access, so the result is not a
// single snapshot of all regions. A change made meanwhile can show in one replica and not yet in
// another.
GlobalTableSettings Replicas::global_settings(const ReplicaGroup& group) const {
    GlobalTableSettings out;
    out.global_table_name = group.table();
    for (const auto& table : group_tables(group))
        out.replica_settings.push_back(replica_settings_of(table->read()->description));
    return out;
}

GlobalTableSettings Replicas::describe_global_table_settings(const std::string& name) const {
    auto group = state_.global_tables()->find(name);
    if (!group) throw refusals::global_table_not_found(name);
    return global_settings(*group);
}

// All or nothing across the group: every member's new description is worked out under the locks
// before the first is stored. The answer is built from the tables afterwards and so shows the new
// settings.
GlobalTableSettings Replicas::update_global_table_settings(
    const global_records::GlobalSettingsUpdate& request) {
    auto group = state_.global_tables()->find(request.global_table_name);
    if (!group) throw refusals::global_table_not_found(request.global_table_name);
    // `settings_applied` only looks for the entry of its own table's region, so a region outside
    // the group would otherwise be ignored without an error. Checking here also refuses it before
    // any table is locked.
    for (const auto& replica : request.replica_settings) {
        if (!group->replica(Region(replica.region_name)))
            throw refusals::replica_not_found(replica.region_name);
    }
    const auto tables = group_tables(*group);
    // Taken once, so all members record the change at the same time.
    const auto now = state_.clock()->now();
    std::vector<SharedTable> changed;
    {
        // Every member locked at once, in ascending region order (the order of group_tables),
        // so that what is checked is what is applied; no other path holds two tables of
        // different regions.
        std::vector<table_state::Table::Locked> locked;
        locked.reserve(tables.size());
        for (const auto& table : tables) locked.push_back(table->lock());
        // `settings_applied` throws on a refusal. If the third of three members refuses, the first
        // two have not been touched, and unwinding releases the locks.
        std::vector<TableDescription> next;
        next.reserve(locked.size());
        for (const auto& member : locked)
            next.push_back(replicas::settings::settings_applied(member->description, request, now));
        for (std::size_t n = 0; n < locked.size(); ++n) {
            // A member the request does not alter gets back an equal description; it is neither
            // stored nor sent through UPDATING. The index n means the same member in `tables`,
            // `locked` and `next`.
            if (next[n] == locked[n]->description) continue;
            locked[n]->description = std::move(next[n]);
            changed.push_back(tables[n]);
        }
    }
    // Both this and the answer below go back to the tables, so they come after the block that
    // holds the locks.
    for (const auto& table : changed) tables::activate_later(state_, table, TableStatus::UPDATING);
    return global_settings(*group);
}

}  // namespace quoravin::services::dynamodb
