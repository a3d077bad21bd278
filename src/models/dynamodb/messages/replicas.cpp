#include "models/dynamodb/messages/replicas.hpp"

#include <string>

#include <fmt/format.h>

#include "models/dynamodb/messages.hpp"

namespace quoravin::models::dynamodb::messages::replicas {

namespace {

std::string_view replica_verb(TableStatus status) {
    switch (status) {
        case TableStatus::CREATING: return "created";
        case TableStatus::DELETING: return "deleted";
        case TableStatus::UPDATING:
        case TableStatus::ACTIVE: break;
    }
    return "updated";
}

}  // namespace

AwsError replica_in_use(std::string_view region, TableStatus status) {
    return AwsError::client(
        "ResourceInUseException",
        fmt::format("Attempt to change a resource which is still in use: Replica "
                    "in region {} is being {}",
                    region, replica_verb(status)));
}

AwsError replica_not_found(std::string_view region) {
    return AwsError::client("ReplicaNotFoundException",
                            fmt::format("Replica not found in region: {}", region));
}

AwsError global_member_schema(std::string_view table, std::string_view region) {
    return invalid_parameter(fmt::format(
        "Table {} in region {} does not have the key schema of the global table", table, region));
}

AwsError replica_table_exists(std::string_view table, std::string_view region) {
    return invalid_parameter(fmt::format("Table {} already exists in region {}", table, region));
}

AwsError global_table_not_found(std::string_view name) {
    return AwsError::client("GlobalTableNotFoundException",
                            fmt::format("Global table not found: {}", name));
}

AwsError replica_already_exists(std::string_view region) {
    return AwsError::client("ReplicaAlreadyExistsException",
                            fmt::format("Replica already exists in region: {}", region));
}

AwsError global_member_not_empty(std::string_view table, std::string_view region) {
    return invalid_parameter(fmt::format(
        "Table {} in region {} must be empty to join a global table", table, region));
}

AwsError global_member_not_found(std::string_view table, std::string_view region) {
    return AwsError::client("TableNotFoundException",
                            fmt::format("Table not found: {} in region {}", table, region));
}

AwsError replica_stream_required(std::string_view table, std::string_view region) {
    return invalid_parameter(fmt::format("Table {} in region {} must have DynamoDB Streams enabled "
                                         "with StreamViewType NEW_AND_OLD_IMAGES",
                                         table, region));
}

AwsError global_stream_kept(std::string_view table) {
    return invalid_parameter(
        fmt::format("The stream of global table {} can not be disabled", table));
}

AwsError replicated_table_delete(std::string_view table) {
    return AwsError::client("ValidationException",
                            fmt::format("Table {} is a replica of a global table; remove its "
                                        "replicas before deleting it",
                                        table));
}

AwsError global_member_replicated(std::string_view table, std::string_view region) {
    return invalid_parameter(fmt::format(
        "Table {} in region {} is already a replica of a global table", table, region));
}

AwsError global_table_exists() {
    return AwsError::client("GlobalTableAlreadyExistsException",
                            "Global table with this name already exists");
}

AwsError region_repeated(std::string_view region) {
    return invalid_parameter(fmt::format("Region {} appears more than once in ReplicaUpdates", region));
}

AwsError replication_group_empty() {
    return invalid_parameter("The replication group of a global table can not be empty");
}

AwsError not_supported_yet(std::string_view member) {
    return invalid_parameter(fmt::format("{} are not supported by quoravin yet", member));
}

}  // namespace quoravin::models::dynamodb::messages::replicas
