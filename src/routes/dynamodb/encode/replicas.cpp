#include "routes/dynamodb/encode/replicas.hpp"

namespace quoravin::routes::dynamodb::encode::replicas {

nlohmann::json replica(const models::dynamodb::replicas::ReplicaDescription& replica) {
    using nlohmann::json;
    namespace table = models::dynamodb::table;
    json out = json::object();
    out["RegionName"] = replica.region.name();
    out["ReplicaStatus"] = table::name(replica.status);
    out["KMSMasterKeyId"] = replica.kms_key ? json(*replica.kms_key) : json();
    out["ProvisionedThroughputOverride"] =
        replica.provisioned_read_override
            ? json{{"ReadCapacityUnits", *replica.provisioned_read_override}}
            : json();
    out["OnDemandThroughputOverride"] =
        replica.on_demand_read_override
            ? json{{"MaxReadRequestUnits", *replica.on_demand_read_override}}
            : json();
    out["ReplicaTableClassSummary"] =
        replica.table_class_override
            ? json{{"TableClass", table::name(*replica.table_class_override)}}
            : json();
    return out;
}

nlohmann::json fixed(std::optional<std::uint64_t> units) {
    if (!units) return nullptr;
    return {{"AutoScalingDisabled", true}, {"MaximumUnits", *units}, {"MinimumUnits", *units}};
}

nlohmann::json replica_scaling(const models::dynamodb::global_tables::ReplicaAutoScaling& replica) {
    using nlohmann::json;
    namespace table = models::dynamodb::table;
    json indexes = json::array();
    // An index's settings follow the replica's read units, for its write units too.
    const bool provisioned = replica.read_capacity_units.has_value();
    for (const auto& index : replica.indexes) {
        indexes.push_back(
            {{"IndexName", index.index_name},
             {"IndexStatus", table::name(index.index_status)},
             {"ProvisionedReadCapacityAutoScalingSettings",
              fixed(provisioned ? std::optional(index.read_capacity_units) : std::nullopt)},
             {"ProvisionedWriteCapacityAutoScalingSettings",
              fixed(provisioned ? std::optional(index.write_capacity_units) : std::nullopt)}});
    }
    return {
        {"GlobalSecondaryIndexes", std::move(indexes)},
        {"RegionName", replica.region_name.name()},
        {"ReplicaProvisionedReadCapacityAutoScalingSettings", fixed(replica.read_capacity_units)},
        {"ReplicaProvisionedWriteCapacityAutoScalingSettings", fixed(replica.write_capacity_units)},
        {"ReplicaStatus", table::name(replica.replica_status)}};
}

nlohmann::json auto_scaling(const models::dynamodb::global_tables::TableAutoScaling& table) {
    nlohmann::json replicas = nlohmann::json::array();
    for (const auto& replica : table.replicas) replicas.push_back(replica_scaling(replica));
    return {{"TableAutoScalingDescription",
             {{"Replicas", std::move(replicas)},
              {"TableName", table.table_name},
              {"TableStatus", models::dynamodb::table::name(table.table_status)}}}};
}

}  // namespace quoravin::routes::dynamodb::encode::replicas
