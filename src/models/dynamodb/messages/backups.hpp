// The errors of DynamoDB's backups, restores and point-in-time recovery, each "400". Free
// functions without state; safe from any thread.
#pragma once

#include <string_view>

#include "models/dynamodb/table.hpp"
#include "models/error.hpp"

namespace quoravin::models::dynamodb::messages::backups {

using table::TableStatus;

// "BackupNotFoundException" "Backup not found: {arn}".
AwsError backup_not_found(std::string_view arn);
// "TableInUseException" "Attempt to change a resource which is still in use: Table is being
// deleted|created: {table}" ("deleted" for DELETING, "created" otherwise).
AwsError source_table_in_use(std::string_view table, TableStatus status);
// "ValidationException" "Invalid ExclusiveStartBackupArn: {arn}".
AwsError invalid_start_backup(std::string_view arn);
// "TableAlreadyExistsException" "Table already exists: {table}".
AwsError table_already_exists(std::string_view table);
// "ContinuousBackupsUnavailableException" "Backups are being enabled for the table: {table}.
// Please retry later".
AwsError backups_being_enabled(std::string_view table);
// "TableNotFoundException" "Table not found: {table}".
AwsError backup_table_not_found(std::string_view table);
// "ValidationException" "The index {index} provided in the override does not match an existing
// secondary index of the source table".
AwsError override_index_mismatch(std::string_view index);
// "PointInTimeRecoveryUnavailableException" "Point in time recovery is not enabled for table
// '{table}'".
AwsError point_in_time_recovery_unavailable(std::string_view table);
// "BackupInUseException": a backup still CREATING cannot be deleted or restored.
AwsError backup_in_use();
// "TableInUseException" "A target table with the specified name is either being created or
// deleted."
AwsError target_in_use();
// "InvalidRestoreTimeException": the instant lies outside the restorable window.
AwsError invalid_restore_time();
// "ValidationException" "RecoveryPeriodInDays can only be specified when
// PointInTimeRecoveryEnabled is true".
AwsError period_while_disabling();

}  // namespace quoravin::models::dynamodb::messages::backups
