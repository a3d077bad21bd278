// Global tables in DynamoDB replies: one replica of a table description, the replies of the
// global-table operations of version 2017.11.29 and of their settings, and the replica
// auto-scaling description. Members in ascending byte order of their names; an absent value is
// null. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "models/dynamodb/global_tables.hpp"
#include "models/dynamodb/replicas.hpp"

namespace quoravin::routes::dynamodb::encode::replicas {

// RegionName, ReplicaStatus, KMSMasterKeyId, ProvisionedThroughputOverride,
// OnDemandThroughputOverride and ReplicaTableClassSummary; a setting not made is null.
nlohmann::json replica(const models::dynamodb::replicas::ReplicaDescription& replica);

// The ListGlobalTables reply: GlobalTables and LastEvaluatedGlobalTableName.
nlohmann::json global_page(const models::dynamodb::global_tables::GlobalTablePage& page);
// The value of a reply's GlobalTableDescription member.
nlohmann::json global_table(const models::dynamodb::global_tables::GlobalTableDescription& table);
// The settings reply: GlobalTableName and ReplicaSettings.
nlohmann::json global_settings(const models::dynamodb::global_tables::GlobalTableSettings& settings);
nlohmann::json replica_settings(
    const models::dynamodb::global_tables::ReplicaSettingsDescription& replica);
nlohmann::json index_settings(const models::dynamodb::global_tables::ReplicaIndexSettings& index);
// The replica auto-scaling reply body: {"TableAutoScalingDescription": {Replicas, TableName,
// TableStatus}}.
nlohmann::json auto_scaling(const models::dynamodb::global_tables::TableAutoScaling& table);
// One replica: its GlobalSecondaryIndexes (an array, empty without indexes), RegionName, the
// fixed read and write settings and ReplicaStatus.
nlohmann::json replica_scaling(const models::dynamodb::global_tables::ReplicaAutoScaling& replica);
// Capacity held at `units` (AutoScalingDisabled true, MaximumUnits and MinimumUnits the units),
// or null without units.
nlohmann::json fixed(std::optional<std::uint64_t> units);

}  // namespace quoravin::routes::dynamodb::encode::replicas
