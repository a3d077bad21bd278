/*
 * Refuses a replica change by throwing an AwsError and changes nothing it is given. `request`
 * looks at the request alone, so it can run before the table is looked up, while `against` also
 * needs the table's state and the group that state is linked to. UpdateTable runs `against` twice,
 * before it makes replica tables and again under the lock in which it commits, because the table
 * can change in between. Entries are checked in the request's order, so the first bad one decides
 * the error. `stream_kept` covers the other direction: a stream change on a table that is already
 * a member.
 */
#include "services/dynamodb/replicas/rules.hpp"

#include <set>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "models/dynamodb/messages.hpp"
#include "models/dynamodb/messages/replicas.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::replicas::rules {

namespace messages = models::dynamodb::messages;

namespace {

// An action that is neither a Create nor an Update is taken to be a Delete, and `std::get` throws
// `std::bad_variant_access` for anything else. The reference points into the action and must not
// outlive it.
const std::string& region_of(const ReplicaAction& action) {
    if (const auto* create = std::get_if<CreateReplica>(&action)) return create->member.region;
    if (const auto* update = std::get_if<UpdateReplica>(&action)) return update->member.region;
    return std::get<DeleteReplica>(action).region;
}

// Null for a Delete, which carries a region and no settings; callers must test the pointer.
const ReplicaMember* settings_of(const ReplicaAction& action) {
    if (const auto* create = std::get_if<CreateReplica>(&action)) return &create->member;
    if (const auto* update = std::get_if<UpdateReplica>(&action)) return &update->member;
    return nullptr;
}

bool any_create(const TableUpdate& update) {
    for (const auto& action : update.replica_updates)
        if (std::holds_alternative<CreateReplica>(action)) return true;
    return false;
}

// Returned rather than thrown, so that `request` and `against` refuse with the same text at two
// different points.
AwsError consistency_without_create() {
    return messages::invalid_parameter(
        "MultiRegionConsistency can only be specified with ReplicaUpdates Create actions that "
        "make a table global");
}

// Whether the request asks for table changes besides its replica updates and consistency.
bool other_changes(const TableUpdate& update) {
    // The consistency is cleared on a copy before asking again, so it does not count as a table
    // change by itself. The copy is made only when there is a consistency to clear.
    if (!update.consistency) return update.changes_table();
    TableUpdate rest = update;
    rest.consistency.reset();
    return rest.changes_table();
}

// Each override fits one billing mode: a provisioned read override of 5 passes on a PROVISIONED
// table and is refused on a PAY_PER_REQUEST one. A member without overrides passes in both.
void billing(BillingMode mode, const ReplicaMember& member) {
    if (mode == BillingMode::PROVISIONED && member.on_demand_read_override)
        throw messages::invalid_parameter(
            "OnDemandThroughputOverride can not be specified for a table in PROVISIONED billing "
            "mode");
    if (mode == BillingMode::PAY_PER_REQUEST && member.provisioned_read_override)
        throw messages::invalid_parameter(
            "ProvisionedThroughputOverride can not be specified for a table in PAY_PER_REQUEST "
            "billing mode");
}

}  // namespace

void configured(const Region& region, const RegionCatalog& regions) {
    try {
        // Only whether this throws matters; the resolved value is dropped. Exceptions other than
        // AwsError pass through unchanged.
        regions.resolve(region.name());
    } catch (const AwsError&) {
        throw messages::invalid_parameter(
            fmt::format("The region '{}' is not enabled on this installation", region.name()));
    }
}

void request(const TableUpdate& update, const Region& table_region, const RegionCatalog& regions) {
    if (other_changes(update))
        throw messages::invalid_parameter(
            "ReplicaUpdates can not be combined with other table updates in one request");
    if (update.consistency && !any_create(update)) throw consistency_without_create();
    std::set<std::string> seen;
    for (const auto& action : update.replica_updates) {
        const Region region(region_of(action));
        configured(region, regions);
        if (region == table_region)
            throw messages::invalid_parameter(
                "A replica update can not name the table's own region " + region.name());
        // `insert` reports false for a region already in the set, whatever the two actions are:
        // Create eu-west-1 followed by Delete eu-west-1 fails on the second entry. `against`
        // depends on this, since it compares each entry with the group as it was before the
        // request.
        if (!seen.insert(region.name()).second)
            throw messages::replicas::region_repeated(region.name());
    }
}

void against(const table_state::TableState& table, const TableUpdate& update) {
    const auto& description = table.description;
    // An accepted replica update sets the table to UPDATING, so this check also turns away a
    // second request while the first is still being carried out.
    if (description.status != TableStatus::ACTIVE)
        throw tables::in_use(description);
    // Borrowed from the table's link, which keeps the group alive while the caller holds the lock.
    // Null for a table in no group.
    const group::ReplicaGroup* group = table.replica ? table.replica->group().get() : nullptr;
    if (group) {
        if (group->version() == group::GroupVersion::V2017_11_29)
            throw messages::invalid_parameter(
                fmt::format("Table {} is a global table of version 2017.11.29; use "
                            "UpdateGlobalTable to change its replicas",
                            description.name));
        if (update.consistency && group->has_others(description.region))
            throw consistency_without_create();
    }
    if (any_create(update)) {
        const auto& stream = description.latest_stream;
        // A latest stream that is present but disabled does not count, nor does one with another
        // view type.
        if (!stream || !stream->enabled || stream->view_type != StreamViewType::NEW_AND_OLD_IMAGES)
            throw messages::replicas::replica_stream_required(description.name,
                                                              description.region.name());
    }
    for (const auto& action : update.replica_updates) {
        const Region region(region_of(action));
        // Without a group there is no member, so a Create goes on and an Update or Delete is
        // refused below.
        const auto member = group ? group->replica(region) : std::nullopt;
        if (std::holds_alternative<CreateReplica>(action)) {
            // The member's status plays no part here: even one that is DELETING blocks a Create
            // until it has left the group.
            if (member)
                throw messages::invalid_parameter("The table already has a replica in region " +
                                                  region.name());
        } else {
            if (!member)
                throw messages::invalid_parameter("The table has no replica in region " +
                                                  region.name());
            // A member in another status still has work under way, which a second change would
            // overlap.
            if (member->status != TableStatus::ACTIVE)
                throw messages::replicas::replica_in_use(region.name(), member->status);
        }
        if (const auto* settings = settings_of(action))
            billing(description.billing_mode, *settings);
    }
}

void stream_kept(const table_state::TableState& table, const TableUpdate& update) {
    // Lets through a request that leaves the stream alone or enables it, and a table that is in no
    // group.
    if (!update.stream || update.stream->enabled || !table.replica) return;
    const auto& group = *table.replica->group();
    if (group.version() == group::GroupVersion::V2019_11_21 &&
        group.has_others(table.description.region))
        throw messages::replicas::global_stream_kept(table.description.name);
}

}  // namespace quoravin::services::dynamodb::replicas::rules
