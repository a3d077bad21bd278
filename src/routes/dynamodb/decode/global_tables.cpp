/*
 * Turns the JSON bodies of global-table requests into model values or throws. Small helpers decode
 * one list element into a Checked pair of value and violations; the public functions read a list,
 * number its elements from 1 in the violation paths, merge the pairs with members::all and hand
 * the violations to reject. Two kinds of failure must be kept apart: a gathered violation waits
 * for reject, while a refused member, a wrong Create/Delete choice or a wrong JSON type throws on
 * the spot and discards what was gathered so far. The order of reads therefore decides which error
 * a caller sees.
 */
#include "routes/dynamodb/decode/global_tables.hpp"

#include <fmt/format.h>

#include "models/dynamodb/messages.hpp"
#include "models/dynamodb/messages/replicas.hpp"
#include "routes/dynamodb/decode/members.hpp"
#include "routes/dynamodb/decode/names.hpp"

namespace quoravin::routes::dynamodb::decode::global_tables {

namespace model = models::dynamodb::global_tables;
using members::Checked;
using members::gather;

namespace {

// The first of `members` present in the object is refused as not supported.
void refuse_unsupported(const DynamoInput& object,
                        std::initializer_list<std::string_view> members) {
    // When several refused members are present, the order of this list, not that of the request,
    // decides which one is named. A member given as null counts as absent and passes.
    for (const auto member : members) {
        if (object.has(member))
            throw models::dynamodb::messages::replicas::not_supported_yet(member);
    }
}

// RegionName of a list element at `path`, without further constraint.
Checked<std::string> region(const DynamoInput& element, const std::string& path) {
    // A missing or null RegionName yields an empty string paired with the null violation, so the
    // value must not be used before the violations are rejected. An empty string that is given
    // passes here.
    auto name = element.text("RegionName");
    if (!name) return {{}, {models::violations::null(path)}};
    return {std::move(*name), {}};
}

Checked<GlobalReplicaUpdate> replica_update(const DynamoInput& element, const std::string& prefix) {
    auto create = element.structure("Create", "CreateReplicaAction");
    auto remove = element.structure("Delete", "DeleteReplicaAction");
    // Equal flags cover both bad cases, neither given and both given. A null action counts as not
    // given, so a null Create beside an empty Delete gets past this check and then fails on the
    // missing regionName.
    if (create.has_value() == remove.has_value()) {
        throw models::dynamodb::messages::invalid_parameter(
            "A ReplicaUpdate must contain exactly one of Create or Delete");
    }
    if (create) {
        auto name = region(*create, prefix + ".create.regionName");
        return {model::CreateMember{std::move(name.value)}, std::move(name.violations)};
    }
    auto name = region(*remove, prefix + ".delete.regionName");
    return {model::DeleteMember{std::move(name.value)}, std::move(name.violations)};
}

Checked<model::ReplicaSettingsUpdate> replica_setting(const DynamoInput& element,
                                                      const std::string& prefix) {
    // Runs before any rule is checked, so an element with ReplicaTableClass and no RegionName
    // reports the refusal alone.
    refuse_unsupported(element, {"ReplicaProvisionedReadCapacityAutoScalingSettingsUpdate",
                                 "ReplicaGlobalSecondaryIndexSettingsUpdate", "ReplicaTableClass"});
    Checked<model::ReplicaSettingsUpdate> out;
    out.value.region_name = gather(out.violations, region(element, prefix + ".regionName"));
    out.value.read_capacity_units = element.long_integer("ReplicaProvisionedReadCapacityUnits");
    // Units that were not given stay unset and break no rule; units of 0 are given and break the
    // minimum of 1.
    if (out.value.read_capacity_units) {
        models::violations::add(
            out.violations,
            models::violations::at_least(*out.value.read_capacity_units,
                                         prefix + ".replicaProvisionedReadCapacityUnits", 1));
    }
    return out;
}

}  // namespace

Violations name_rules(std::string_view name, std::string_view path) {
    // Both rules run whatever the first one finds, so an empty name yields two violations, the
    // pattern one first.
    auto found = names::pattern(name, path);
    models::violations::add(found, models::violations::length(name, path, 3, 255));
    return found;
}

std::string global_table_name(const DynamoInput& input) {
    auto name = input.text("GlobalTableName");
    if (!name) throw models::violations::error({models::violations::null("globalTableName")});
    models::violations::reject(name_rules(*name, "globalTableName"));
    return std::move(*name);
}

std::vector<std::string> replication_group(const DynamoInput& input) {
    auto elements = input.structures("ReplicationGroup", "Replica");
    if (!elements) throw models::violations::error({models::violations::null("replicationGroup")});
    std::vector<Checked<std::string>> decoded;
    // Paths count from 1: the second element, at n = 1, is reported as
    // replicationGroup.2.member.regionName.
    for (std::size_t n = 0; n < elements->size(); ++n) {
        decoded.push_back(
            region((*elements)[n], fmt::format("replicationGroup.{}.member.regionName", n + 1)));
    }
    auto all = members::all<std::string>({}, std::move(decoded));
    // Rejecting after the loop, not inside it, lets one error name several elements without a
    // region.
    models::violations::reject(all.violations);
    return std::move(all.value);
}

std::vector<GlobalReplicaUpdate> replica_updates(const DynamoInput& input) {
    auto elements = input.structures("ReplicaUpdates", "ReplicaUpdate");
    if (!elements) throw models::violations::error({models::violations::null("replicaUpdates")});
    std::vector<Checked<GlobalReplicaUpdate>> decoded;
    for (std::size_t n = 0; n < elements->size(); ++n) {
        // An element with a wrong Create/Delete choice throws from inside the loop, so region
        // violations of earlier elements are lost and later elements are not read.
        decoded.push_back(
            replica_update((*elements)[n], fmt::format("replicaUpdates.{}.member", n + 1)));
    }
    auto all = members::all<GlobalReplicaUpdate>({}, std::move(decoded));
    models::violations::reject(all.violations);
    return std::move(all.value);
}

ListGlobalTables list_global_tables(const DynamoInput& input) {
    ListGlobalTables out;
    out.exclusive_start = input.text("ExclusiveStartGlobalTableName");
    out.limit = input.long_integer("Limit");
    Violations found;
    if (out.exclusive_start)
        models::violations::add(found,
                                name_rules(*out.exclusive_start, "exclusiveStartGlobalTableName"));
    // There is no upper bound here: a limit of 100000 is accepted. A fraction is floored before
    // the check, so 0.5 becomes 0 and breaks the rule.
    if (out.limit)
        models::violations::add(found, models::violations::at_least(*out.limit, "limit", 1));
    models::violations::reject(found);
    // Read after reject on purpose of order: a RegionName of the wrong JSON type is reported only
    // when the start name and the limit are valid.
    out.region_name = input.text("RegionName");
    return out;
}

GlobalSettingsUpdate settings_update(const DynamoInput& input) {
    refuse_unsupported(input, {"GlobalTableProvisionedWriteCapacityAutoScalingSettingsUpdate",
                               "GlobalTableGlobalSecondaryIndexSettingsUpdate"});
    GlobalSettingsUpdate out;
    // Throws by itself before `found` exists, so a bad name hides broken billing mode, capacity or
    // replica rules.
    out.global_table_name = global_table_name(input);
    Violations found;
    out.billing_mode = gather(
        found, members::billing_mode_at(input, "GlobalTableBillingMode", "globalTableBillingMode"));
    out.write_capacity_units = input.long_integer("GlobalTableProvisionedWriteCapacityUnits");
    if (out.write_capacity_units) {
        models::violations::add(
            found, models::violations::at_least(*out.write_capacity_units,
                                                "globalTableProvisionedWriteCapacityUnits", 1));
    }
    // A missing list leaves replica_settings as constructed and is no violation, unlike the
    // required lists of the functions above.
    if (auto elements = input.structures("ReplicaSettingsUpdate", "ReplicaSettingsUpdate")) {
        std::vector<Checked<model::ReplicaSettingsUpdate>> decoded;
        for (std::size_t n = 0; n < elements->size(); ++n) {
            decoded.push_back(replica_setting(
                (*elements)[n], fmt::format("replicaSettingsUpdate.{}.member", n + 1)));
        }
        auto all = members::all<model::ReplicaSettingsUpdate>({}, std::move(decoded));
        // Appended last, so violations come out as billing mode, write capacity, then replicas in
        // request order.
        models::violations::add(found, std::move(all.violations));
        out.replica_settings = std::move(all.value);
    }
    models::violations::reject(found);
    return out;
}

}  // namespace quoravin::routes::dynamodb::decode::global_tables
