// The replica auto-scaling description on the DynamoDB replicas component, and the member tables of
// a replica group. Both only read.
#include "models/dynamodb/global_tables.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/replicas/component.hpp"
#include "services/dynamodb/table_state/group.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb {

namespace global_tables = models::dynamodb::global_tables;

namespace {

// The entry of one replica from its table's description; local indexes are left out.
global_tables::ReplicaAutoScaling scaling_of(const TableDescription& table, TableStatus status) {
    // The status is passed in because a replica's status comes from its group member, not from the
    // table's own description.
    global_tables::ReplicaAutoScaling entry;
    // Table capacities are copied only for provisioned billing; otherwise the entry keeps its
    // defaults.
    if (table.billing_mode == BillingMode::PROVISIONED) {
        entry.read_capacity_units = table.provisioned_throughput.read_capacity_units;
        entry.write_capacity_units = table.provisioned_throughput.write_capacity_units;
    }
    entry.region_name = table.region;
    for (const auto& index : table.indexes) {
        if (index.kind != IndexKind::Global) continue;
        global_tables::ReplicaIndexSettings settings;
        settings.index_name = index.name;
        // A global index without throughput of its own is still listed, with its capacities left
        // at their defaults.
        if (index.provisioned_throughput) {
            settings.read_capacity_units = index.provisioned_throughput->read_capacity_units;
            settings.write_capacity_units = index.provisioned_throughput->write_capacity_units;
        }
        settings.index_status = index.status;
        entry.indexes.push_back(std::move(settings));
    }
    entry.replica_status = status;
    return entry;
}

}  // namespace

std::vector<SharedTable> Replicas::group_tables(const replicas::group::ReplicaGroup& group) const {
    std::vector<SharedTable> tables;
    for (const auto& region : group.regions()) {
        // A region can be a member while its table is absent from the catalog; skipping it keeps
        // null handles out of the result, so callers may dereference each one.
        if (auto table = state_.catalog()->find(region, group.table()))
            tables.push_back(std::move(table));
    }
    return tables;
}

global_tables::TableAutoScaling Replicas::table_replica_auto_scaling(const Region& region,
                                                                     const TableRef& table) const {
    auto found = tables::resolve(state_, region, table);
    TableDescription own;
    replicas::group::SharedGroup group;
    {
        // The description and the group handle are copied out so that `reading` ends with this
        // block, before the loop below reads the member tables, which can include this same table.
        auto reading = found->read();
        own = reading->description;
        if (reading->replica) group = reading->replica->group();
    }
    global_tables::TableAutoScaling answer;
    answer.table_name = own.name;
    // Name and status describe the table asked for, whichever replicas follow.
    answer.table_status = own.status;
    if (!group) {
        // Without a group the single entry is ACTIVE whatever the table's own status: an UPDATING
        // table answers UPDATING above and ACTIVE here.
        answer.replicas.push_back(scaling_of(own, TableStatus::ACTIVE));
        return answer;
    }
    for (const auto& member : group_tables(*group)) {
        // Each member is read separately, so the entries are not one joint snapshot of the group.
        const auto description = member->read()->description;
        // The group is asked again by region; when it has no member for that region, the entry
        // falls back to ACTIVE.
        const auto replica = group->replica(description.region);
        answer.replicas.push_back(
            scaling_of(description, replica ? replica->status : TableStatus::ACTIVE));
    }
    return answer;
}

}  // namespace quoravin::services::dynamodb
