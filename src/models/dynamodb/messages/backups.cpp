#include "models/dynamodb/messages/backups.hpp"

#include <string>

namespace quoravin::models::dynamodb::messages::backups {

namespace {

AwsError backup_error(std::string code, std::string message) {
    return AwsError(std::move(code), std::move(message), 400);
}

}  // namespace

AwsError backup_not_found(std::string_view arn) {
    return backup_error("BackupNotFoundException", "Backup not found: " + std::string(arn));
}

AwsError source_table_in_use(std::string_view table, TableStatus status) {
    const std::string verb = status == TableStatus::DELETING ? "deleted" : "created";
    return backup_error("TableInUseException",
                 "Attempt to change a resource which is still in use: Table is being " + verb +
                     ": " + std::string(table));
}

AwsError invalid_start_backup(std::string_view arn) {
    return backup_error("ValidationException", "Invalid ExclusiveStartBackupArn: " + std::string(arn));
}

AwsError table_already_exists(std::string_view table) {
    return backup_error("TableAlreadyExistsException", "Table already exists: " + std::string(table));
}

AwsError backups_being_enabled(std::string_view table) {
    return backup_error("ContinuousBackupsUnavailableException",
                 "Backups are being enabled for the table: " + std::string(table) +
                     ". Please retry later");
}

AwsError backup_table_not_found(std::string_view table) {
    return backup_error("TableNotFoundException", "Table not found: " + std::string(table));
}

AwsError override_index_mismatch(std::string_view index) {
    return backup_error("ValidationException",
                 "The index " + std::string(index) +
                     " provided in the override does not match an existing secondary index of "
                     "the source table");
}

AwsError point_in_time_recovery_unavailable(std::string_view table) {
    return backup_error("PointInTimeRecoveryUnavailableException",
                 "Point in time recovery is not enabled for table '" + std::string(table) + "'");
}

AwsError backup_in_use() {
    return backup_error("BackupInUseException",
                 "There is another ongoing conflicting backup control plane operation on the "
                 "table. The backup is either being created, deleted or restored to a table.");
}

AwsError target_in_use() {
    return backup_error("TableInUseException",
                 "A target table with the specified name is either being created or deleted.");
}

AwsError invalid_restore_time() {
    return backup_error("InvalidRestoreTimeException",
                 "Invalid restore time specified: RestoreDateTime must be between "
                 "EarliestRestorableDateTime and LatestRestorableDateTime");
}

AwsError period_while_disabling() {
    return backup_error("ValidationException",
                 "RecoveryPeriodInDays can only be specified when PointInTimeRecoveryEnabled is "
                 "true");
}

}  // namespace quoravin::models::dynamodb::messages::backups
