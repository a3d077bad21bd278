/*
 * Encodes replica descriptions, global tables, their settings and their auto-scaling view. The
 * larger replies are built from the inside out: a page or table loops over its replicas, and a
 * replica over its indexes, with one function for each level. Absent values are mostly written as
 * null, and some empty lists too, so the starting value of each list matters. Status, billing-mode
 * and table-class names come from the models, timestamps from the table encoder.
 */
#include "routes/dynamodb/encode/replicas.hpp"

#include "routes/dynamodb/encode/table.hpp"

namespace quoravin::routes::dynamodb::encode::replicas {

// ReplicaStatusDescription is the one member left out when absent; the key, both throughput
// overrides and the table class are written as null instead. A present override is wrapped in an
// object of its own, for example {"ReadCapacityUnits":5}.
nlohmann::json replica(const models::dynamodb::replicas::ReplicaDescription& replica) {
    using nlohmann::json;
    namespace table = models::dynamodb::table;
    json out = json::object();
    out["RegionName"] = replica.region.name();
    out["ReplicaStatus"] = table::name(replica.status);
    if (replica.status_description) out["ReplicaStatusDescription"] = *replica.status_description;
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

namespace {

// Wraps each region name in an object, in the given order; no regions give [].
nlohmann::json replication_group(const std::vector<std::string>& regions) {
    auto out = nlohmann::json::array();
    for (const auto& region : regions) out.push_back({{"RegionName", region}});
    return out;
}

}  // namespace

nlohmann::json global_page(const models::dynamodb::global_tables::GlobalTablePage& page) {
    using nlohmann::json;
    json tables = json::array();
    for (const auto& table : page.global_tables) {
        tables.push_back({{"GlobalTableName", table.global_table_name},
                          {"ReplicationGroup", replication_group(table.replication_group)}});
    }
    // The last evaluated name is null when the page has none, so the member is present on every
    // page.
    return {{"GlobalTables", std::move(tables)},
            {"LastEvaluatedGlobalTableName", page.last_evaluated_global_table_name
                                                 ? json(*page.last_evaluated_global_table_name)
                                                 : json()}};
}

nlohmann::json global_table(const models::dynamodb::global_tables::GlobalTableDescription& table) {
    // Although the parameter is also called table, the name before :: is looked up among
    // namespaces and types only, so this reaches the table encoder.
    return {{"CreationDateTime", table::timestamp(table.creation_date_time)},
            {"GlobalTableArn", table.global_table_arn},
            {"GlobalTableName", table.global_table_name},
            {"GlobalTableStatus", models::dynamodb::global_tables::name(table.global_table_status)},
            {"ReplicationGroup", replication_group(table.replication_group)}};
}

nlohmann::json global_settings(const models::dynamodb::global_tables::GlobalTableSettings& settings) {
    auto replicas = nlohmann::json::array();
    // Starts from an array, so settings without replicas give [], unlike the index list inside
    // each replica.
    for (const auto& replica : settings.replica_settings) replicas.push_back(replica_settings(replica));
    return {{"GlobalTableName", settings.global_table_name},
            {"ReplicaSettings", std::move(replicas)}};
}

// Needs both the models' names and the encoder's timestamp, so the models namespace gets the alias
// table_model; calling it table would hide the encoder's namespace.
nlohmann::json replica_settings(
    const models::dynamodb::global_tables::ReplicaSettingsDescription& replica) {
    using nlohmann::json;
    namespace table_model = models::dynamodb::table;
    // Starts as null and becomes an array at the first push_back, so a replica without indexes
    // writes null, not [].
    json indexes;
    for (const auto& index : replica.index_settings) indexes.push_back(index_settings(index));
    // The billing summary is an object in all cases; only its date turns null when no switch to
    // on-demand billing is recorded. The table-class summary, by contrast, is null as a whole when
    // no class is set.
    return {
        {"RegionName", replica.region_name},
        {"ReplicaBillingModeSummary",
         {{"BillingMode", table_model::name(replica.billing_mode)},
          {"LastUpdateToPayPerRequestDateTime", replica.last_update_to_pay_per_request
                                                    ? table::timestamp(
                                                          *replica.last_update_to_pay_per_request)
                                                    : json()}}},
        {"ReplicaGlobalSecondaryIndexSettings", std::move(indexes)},
        {"ReplicaProvisionedReadCapacityUnits", replica.read_capacity_units},
        {"ReplicaProvisionedWriteCapacityUnits", replica.write_capacity_units},
        {"ReplicaStatus", table_model::name(replica.replica_status)},
        {"ReplicaTableClassSummary",
         replica.table_class ? json{{"TableClass", table_model::name(*replica.table_class)}}
                             : json()}};
}

// Shows the index's units as plain numbers, where replica_scaling wraps them in scaling settings.
nlohmann::json index_settings(const models::dynamodb::global_tables::ReplicaIndexSettings& index) {
    return {{"IndexName", index.index_name},
            {"IndexStatus", models::dynamodb::table::name(index.index_status)},
            {"ProvisionedReadCapacityUnits", index.read_capacity_units},
            {"ProvisionedWriteCapacityUnits", index.write_capacity_units}};
}

// Presents a set capacity as scaling settings with scaling turned off, so minimum and maximum are
// equal: 5 gives {"AutoScalingDisabled":true,"MaximumUnits":5,"MinimumUnits":5}. Without a value
// the whole setting is null.
nlohmann::json fixed(std::optional<std::uint64_t> units) {
    if (!units) return nullptr;
    return {{"AutoScalingDisabled", true}, {"MaximumUnits", *units}, {"MinimumUnits", *units}};
}

nlohmann::json replica_scaling(const models::dynamodb::global_tables::ReplicaAutoScaling& replica) {
    using nlohmann::json;
    namespace table = models::dynamodb::table;
    // An array from the start, so no indexes give [] here, whereas replica_settings gives null.
    json indexes = json::array();
    // An index's settings follow the replica's read units, for its write units too.
    const bool provisioned = replica.read_capacity_units.has_value();
    for (const auto& index : replica.indexes) {
        // With no read units on the replica, both settings are null whatever numbers the index
        // holds; with them, each setting uses the index's own units, so a replica at 10 may list
        // an index at 5.
        indexes.push_back(
            {{"IndexName", index.index_name},
             {"IndexStatus", table::name(index.index_status)},
             {"ProvisionedReadCapacityAutoScalingSettings",
              fixed(provisioned ? std::optional(index.read_capacity_units) : std::nullopt)},
             {"ProvisionedWriteCapacityAutoScalingSettings",
              fixed(provisioned ? std::optional(index.write_capacity_units) : std::nullopt)}});
    }
    // The replica's own read and write settings are derived separately, each from its own value.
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
    // The outer braces wrap the description in a single-member object, so the result is the
    // complete reply and not just the inner part.
    return {{"TableAutoScalingDescription",
             {{"Replicas", std::move(replicas)},
              {"TableName", table.table_name},
              {"TableStatus", models::dynamodb::table::name(table.table_status)}}}};
}

}  // namespace quoravin::routes::dynamodb::encode::replicas
