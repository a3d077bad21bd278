/*
 * Decodes the replica members of a request, returning each result with its violations as a Checked
 * value and leaving rejection to the caller. replica_updates passes every element to action, which
 * picks the kind of change, and member or region decodes its body. A path prefix grows along the
 * way so violations point at the exact element. Unsupported or ambiguous input throws instead,
 * discarding violations gathered up to then.
 */
#include "routes/dynamodb/decode/replicas.hpp"

#include <string>

#include <fmt/format.h>

#include "models/dynamodb/messages.hpp"

namespace quoravin::routes::dynamodb::decode::replicas {

namespace model = models::dynamodb::replicas;
namespace table = models::dynamodb::table;
using members::gather;

namespace {

// RegionName at "{prefix}.regionName", without further constraint.
Checked<std::string> region(const DynamoInput& object, std::string_view prefix) {
    // A missing name yields an empty string plus a violation, so the value is meaningful just when
    // the violations are empty.
    auto name = object.text("RegionName");
    if (!name) return {{}, {models::violations::null(fmt::format("{}.regionName", prefix))}};
    return {std::move(*name), {}};
}

Checked<model::ReplicaMember> member(const DynamoInput& object, std::string_view prefix) {
    // Tested before anything else in the member, so this refusal wins over a missing RegionName.
    if (object.has("GlobalSecondaryIndexes")) {
        throw models::dynamodb::messages::invalid_parameter(
            "Replica GlobalSecondaryIndexes are not supported by quoravin yet");
    }
    Checked<model::ReplicaMember> out;
    auto name = region(object, prefix);
    // Held back until the region has been gathered: the list must run regionName,
    // readCapacityUnits, tableClassOverride, although the units are read before the region's
    // violations are added.
    models::violations::Violations read_violations;
    if (auto override_ = object.structure("ProvisionedThroughputOverride",
                                          "ProvisionedThroughputOverride")) {
        if (auto units = override_->long_integer("ReadCapacityUnits")) {
            read_violations = models::violations::at_least(
                *units, fmt::format("{}.provisionedThroughputOverride.readCapacityUnits", prefix),
                1);
            // Stored even when it breaks the minimum; a value of 0 travels along with its
            // violation, so callers must check the violations first.
            out.value.provisioned_read_override = units;
        }
    }
    auto table_class = members::optional<table::TableClass>(
        object.text("TableClassOverride"), fmt::format("{}.tableClassOverride", prefix),
        {"STANDARD", "STANDARD_INFREQUENT_ACCESS"}, models::dynamodb::parse<table::TableClass>);
    if (auto override_ = object.structure("OnDemandThroughputOverride",
                                          "OnDemandThroughputOverride")) {
        // Taken as sent, with no range check at this point, unlike the provisioned units above.
        out.value.on_demand_read_override = override_->long_integer("MaxReadRequestUnits");
    }
    out.value.kms_key = object.text("KMSMasterKeyId");
    out.value.region = gather(out.violations, std::move(name));
    models::violations::add(out.violations, std::move(read_violations));
    out.value.table_class_override = gather(out.violations, std::move(table_class));
    return out;
}

Checked<ReplicaAction> action(const DynamoInput& element, std::string_view prefix) {
    // has() gives a bool and the braces widen it to int, so the sum counts how many of the three
    // actions are present.
    const int count = int{element.has("Create")} + int{element.has("Update")} +
                      int{element.has("Delete")};
    // Refuses both an element with no action and one with several. Without this, an element
    // holding Create and Delete would be decoded as a Create and the Delete dropped.
    if (count != 1) {
        throw models::dynamodb::messages::invalid_parameter(
            "A ReplicationGroupUpdate must contain exactly one of Create, Update or Delete");
    }
    if (auto create = element.structure("Create", "CreateReplicationGroupMemberAction")) {
        auto decoded = member(*create, fmt::format("{}.create", prefix));
        return {model::CreateReplica{std::move(decoded.value)}, std::move(decoded.violations)};
    }
    if (auto update = element.structure("Update", "UpdateReplicationGroupMemberAction")) {
        auto decoded = member(*update, fmt::format("{}.update", prefix));
        return {model::UpdateReplica{std::move(decoded.value)}, std::move(decoded.violations)};
    }
    auto remove = element.structure("Delete", "DeleteReplicationGroupMemberAction");
    // A deletion needs no more than the region, so the override members are not looked at.
    auto name = region(*remove, fmt::format("{}.delete", prefix));
    return {model::DeleteReplica{std::move(name.value)}, std::move(name.violations)};
}

}  // namespace

Checked<std::vector<ReplicaAction>> replica_updates(const DynamoInput& input) {
    auto elements = input.structures("ReplicaUpdates", "ReplicationGroupUpdate");
    // An absent list gives an empty vector without violations, while a list that is present but
    // empty is a violation.
    if (!elements) return {};
    models::violations::Violations list;
    if (elements->empty()) {
        list.push_back(models::violations::violation(
            "[]", "replicaUpdates", "Member must have length greater than or equal to 1"));
    }
    std::vector<Checked<ReplicaAction>> decoded;
    for (std::size_t n = 0; n < elements->size(); ++n) {
        // Positions in paths count from 1: a second element creating a replica without a region
        // reports "replicaUpdates.2.member.create.regionName".
        decoded.push_back(action((*elements)[n], fmt::format("replicaUpdates.{}.member", n + 1)));
    }
    // The violation of the list itself is passed separately from those of its elements. Both
    // cannot occur together, since an empty list decodes no elements.
    return members::all<ReplicaAction>(std::move(list), std::move(decoded));
}

// Hands violations back instead of throwing, so a caller can merge them with those of other
// members.
Checked<std::optional<MultiRegionConsistency>> consistency(const DynamoInput& input) {
    return members::optional<MultiRegionConsistency>(
        input.text("MultiRegionConsistency"), "multiRegionConsistency", {"EVENTUAL", "STRONG"},
        models::dynamodb::parse<model::MultiRegionConsistency>);
}

}  // namespace quoravin::routes::dynamodb::decode::replicas
