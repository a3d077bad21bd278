// Global tables of version 2017.11.29 on the DynamoDB replicas component: CreateGlobalTable,
// UpdateGlobalTable, DescribeGlobalTable and ListGlobalTables over the registry of groups, the
// joining of member tables and the settling of the group's status.
#include <algorithm>
#include <set>
#include <variant>

#include "models/dynamodb/arns.hpp"
#include "models/dynamodb/messages/replicas.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/replicas/component.hpp"
#include "services/dynamodb/replicas/legacy/global_tables.hpp"
#include "services/dynamodb/replicas/legacy/joining.hpp"
#include "services/dynamodb/replicas/rules.hpp"
#include "services/dynamodb/table_state/replication.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb {

namespace refusals = models::dynamodb::messages::replicas;
using global_records::GlobalTableDescription;
using global_records::GlobalTableStatus;
using replicas::group::GroupStatus;
using replicas::group::ReplicaGroup;
using replicas::group::SharedGroup;
using replicas::legacy::Joining;

namespace {

GlobalTableStatus shown_status(GroupStatus status) {
    switch (status) {
        case GroupStatus::CREATING:
            return GlobalTableStatus::CREATING;
        case GroupStatus::UPDATING:
            return GlobalTableStatus::UPDATING;
        case GroupStatus::ACTIVE:
            break;
    }
    return GlobalTableStatus::ACTIVE;
}

// A member added by these operations: ACTIVE at once, with no settings of its own.
ReplicaDescription joined_member(const Region& region) {
    ReplicaDescription member;
    member.region = region;
    member.status = TableStatus::ACTIVE;
    return member;
}

}  // namespace

GlobalTableDescription Replicas::global_description(const ReplicaGroup& group) const {
    GlobalTableDescription out;
    out.global_table_name = group.table();
    out.global_table_arn = models::dynamodb::global_table_arn(state_.account(), group.table());
    out.creation_date_time = group.created();
    out.global_table_status = shown_status(group.status());
    for (const auto& region : group.regions()) out.replication_group.push_back(region.name());
    return out;
}

Joining replicas::legacy::joinable(const DynamoDbComponents& ddb, const std::string& name,
                                   const Region& region) {
    replicas::rules::configured(region, RegionCatalog(ddb.regions()));
    auto table = ddb.catalog()->find(region, name);
    if (!table) throw refusals::global_member_not_found(name, region.name());
    auto reading = table->read();
    replicas::legacy::check_joinable(*reading, name, region);
    return {region, table, reading->description.key_schema};
}

void replicas::legacy::attach(const DynamoDbComponents& ddb, const std::vector<Joining>& joining,
                              const SharedGroup& group, bool claimed) {
    // All joining tables are locked together, in ascending region order (as the settings
    // update locks members), so that none takes a write that another one, still unlinked,
    // would drop; and each is checked again, since a first item, a stream change or another
    // group may have come since `joinable`.
    std::vector<const Joining*> order;
    for (const auto& member : joining) order.push_back(&member);
    std::sort(order.begin(), order.end(),
              [](const Joining* a, const Joining* b) { return a->region < b->region; });
    std::vector<table_state::Table::Locked> locked;
    try {
        for (std::size_t n = 0; n < order.size(); ++n) {
            // The same table twice: it would already be a replica when its turn came.
            if (n > 0 && order[n]->region == order[n - 1]->region)
                throw refusals::global_member_replicated(group->table(), order[n]->region.name());
            locked.push_back(order[n]->table->lock());
            replicas::legacy::check_joinable(*locked.back(), group->table(), order[n]->region);
        }
    } catch (const AwsError&) {
        locked.clear();
        if (claimed) ddb.global_tables()->release(group);
        throw;
    }
    for (auto& table : locked) table->replica.emplace(group, ddb.replication());
}

void Replicas::settle_global_later(SharedGroup group, GroupStatus expected) const {
    state_.background()->submit_correlated(
        [group = std::move(group), expected] { group->settle(expected); });
}

GlobalTableDescription Replicas::create_global_table(const std::string& name,
                                                     const std::vector<std::string>& regions) {
    if (regions.empty()) throw refusals::replication_group_empty();
    const RegionCatalog served(state_.regions());
    std::set<Region> chosen;
    for (const auto& given : regions) {
        const Region region(given);
        replicas::rules::configured(region, served);
        if (!chosen.insert(region).second) throw refusals::region_repeated(given);
    }
    if (state_.global_tables()->find(name)) throw refusals::global_table_exists();
    std::vector<Joining> joining;
    for (const auto& region : chosen)
        joining.push_back(replicas::legacy::joinable(state_, name, region));
    replicas::legacy::same_schema(name, joining, joining.front().key_schema);

    replicas::group::Members members;
    for (const auto& region : chosen) members.replicas.emplace(region, joined_member(region));
    members.status = GroupStatus::CREATING;
    auto group = std::make_shared<ReplicaGroup>(
        name, std::move(members), state_.clock()->now(), replicas::group::GroupVersion::V2017_11_29,
        models::dynamodb::replicas::MultiRegionConsistency::EVENTUAL);
    state_.global_tables()->claim(group);
    replicas::legacy::attach(state_, joining, group, true);
    // Described before the settling task is handed over, which may run at once.
    auto answer = global_description(*group);
    settle_global_later(group, GroupStatus::CREATING);
    return answer;
}

GlobalTableDescription Replicas::update_global_table(
    const std::string& name, const std::vector<global_records::GlobalReplicaUpdate>& updates) {
    auto group = state_.global_tables()->find(name);
    if (!group) throw refusals::global_table_not_found(name);
    std::vector<Joining> joining;
    for (const auto& update : updates) {
        if (const auto* removed = std::get_if<global_records::DeleteMember>(&update)) {
            if (!group->replica(Region(removed->region_name)))
                throw refusals::replica_not_found(removed->region_name);
            continue;
        }
        const Region region(std::get<global_records::CreateMember>(update).region_name);
        if (group->replica(region)) throw refusals::replica_already_exists(region.name());
        joining.push_back(replicas::legacy::joinable(state_, name, region));
    }
    for (const auto& region : group->regions()) {
        auto member = state_.catalog()->find(region, name);
        if (!member) continue;
        const auto reference = member->read()->description.key_schema;
        replicas::legacy::same_schema(name, joining, reference);
        break;
    }
    replicas::legacy::attach(state_, joining, group, false);

    for (const auto& update : updates) {
        if (const auto* removed = std::get_if<global_records::DeleteMember>(&update)) {
            const Region region(removed->region_name);
            if (auto table = state_.catalog()->find(region, name))
                replicas::legacy::detach(group, table);
            group->remove(region);
        } else {
            group->put(
                joined_member(Region(std::get<global_records::CreateMember>(update).region_name)));
        }
    }
    group->set_status(GroupStatus::UPDATING);
    auto answer = global_description(*group);
    settle_global_later(group, GroupStatus::UPDATING);
    return answer;
}

GlobalTableDescription Replicas::describe_global_table(const std::string& name) const {
    auto group = state_.global_tables()->find(name);
    if (!group) throw refusals::global_table_not_found(name);
    return global_description(*group);
}

global_records::GlobalTablePage Replicas::list_global_tables(
    const global_records::ListGlobalTables& request) const {
    global_records::GlobalTablePage page;
    const std::optional<Region> region =
        request.region_name ? std::optional<Region>(Region(*request.region_name)) : std::nullopt;
    bool more = false;
    for (const auto& group : state_.global_tables()->all()) {
        if (request.exclusive_start && !(group->table() > *request.exclusive_start)) continue;
        if (region && !group->replica(*region)) continue;
        if (request.limit &&
            page.global_tables.size() >= static_cast<std::uint64_t>(*request.limit)) {
            more = true;
            break;
        }
        page.global_tables.push_back(global_description(*group));
    }
    if (more && !page.global_tables.empty())
        page.last_evaluated_global_table_name = page.global_tables.back().global_table_name;
    return page;
}

}  // namespace quoravin::services::dynamodb
