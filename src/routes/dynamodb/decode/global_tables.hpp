// Decoding of the request bodies of the global-table operations of version 2017.11.29 and of
// their settings. Broken rules are gathered and reported together as one "ValidationException";
// a member of the wrong JSON type or a refused member ends the decoding at once. Every failure is
// thrown as AwsError. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models/dynamodb/global_tables.hpp"
#include "models/violations.hpp"
#include "routes/dynamodb/decode/input.hpp"

namespace quoravin::routes::dynamodb::decode::global_tables {

using models::dynamodb::global_tables::GlobalReplicaUpdate;
using models::dynamodb::global_tables::GlobalSettingsUpdate;
using models::dynamodb::global_tables::ListGlobalTables;
using models::violations::Violations;

// The pattern violation, then the length (3 to 255 characters) violations of a name.
Violations name_rules(std::string_view name, std::string_view path);
// GlobalTableName: required, with the name rules; reported alone.
std::string global_table_name(const DynamoInput& input);
// The RegionName of every element of ReplicationGroup, in request order (duplicates kept).
std::vector<std::string> replication_group(const DynamoInput& input);
// ReplicaUpdates of UpdateGlobalTable: required; an empty list gives no update.
std::vector<GlobalReplicaUpdate> replica_updates(const DynamoInput& input);
ListGlobalTables list_global_tables(const DynamoInput& input);
GlobalSettingsUpdate settings_update(const DynamoInput& input);

}  // namespace quoravin::routes::dynamodb::decode::global_tables
