// The errors of global tables: replica groups, replica updates and their settings, each status
// 400. "Parameter refusal" below is invalid_parameter: "One or more parameter values were
// invalid: " + the text. Free functions without state; safe from any thread.
#pragma once

#include <string_view>

#include "models/dynamodb/table.hpp"
#include "models/error.hpp"

namespace quoravin::models::dynamodb::messages::replicas {

using table::TableStatus;

// "ResourceInUseException" "Attempt to change a resource which is still in use: Replica in
// region {region} is being created|updated|deleted" (ACTIVE reads "updated").
AwsError replica_in_use(std::string_view region, TableStatus status);
// "ReplicaNotFoundException" "Replica not found in region: {region}".
AwsError replica_not_found(std::string_view region);
// Parameter refusal "Table {table} in region {region} does not have the key schema of the
// global table".
AwsError global_member_schema(std::string_view table, std::string_view region);
// Parameter refusal "Table {table} already exists in region {region}".
AwsError replica_table_exists(std::string_view table, std::string_view region);
// "GlobalTableNotFoundException" "Global table not found: {name}".
AwsError global_table_not_found(std::string_view name);
// "ReplicaAlreadyExistsException" "Replica already exists in region: {region}".
AwsError replica_already_exists(std::string_view region);
// Parameter refusal "Table {table} in region {region} must be empty to join a global table".
AwsError global_member_not_empty(std::string_view table, std::string_view region);
// "TableNotFoundException" "Table not found: {table} in region {region}".
AwsError global_member_not_found(std::string_view table, std::string_view region);
// Parameter refusal "Table {table} in region {region} must have DynamoDB Streams enabled with
// StreamViewType NEW_AND_OLD_IMAGES".
AwsError replica_stream_required(std::string_view table, std::string_view region);
// Parameter refusal "The stream of global table {table} can not be disabled".
AwsError global_stream_kept(std::string_view table);
// "ValidationException" "Table {table} is a replica of a global table; remove its replicas
// before deleting it" (no parameter-refusal prefix).
AwsError replicated_table_delete(std::string_view table);
// Parameter refusal "Table {table} in region {region} is already a replica of a global table".
AwsError global_member_replicated(std::string_view table, std::string_view region);
// "GlobalTableAlreadyExistsException" "Global table with this name already exists".
AwsError global_table_exists();
// Parameter refusal "Region {region} appears more than once in ReplicaUpdates".
AwsError region_repeated(std::string_view region);
// Parameter refusal "The replication group of a global table can not be empty".
AwsError replication_group_empty();
// Parameter refusal "{member} are not supported by quoravin yet": a request member that asks
// for a change this installation does not make.
AwsError not_supported_yet(std::string_view member);

}  // namespace quoravin::models::dynamodb::messages::replicas
