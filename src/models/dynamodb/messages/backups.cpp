#include "models/dynamodb/messages/backups.hpp"

#include <string>

namespace quoravin::models::dynamodb::messages::backups {

AwsError backup_not_found(std::string_view arn) {
    return AwsError::client("BackupNotFoundException", "Backup not found: " + std::string(arn));
}

AwsError source_table_in_use(std::string_view table, TableStatus status) {
    const std::string verb = status == TableStatus::DELETING ? "deleted" : "created";
    return AwsError::client("TableInUseException",
                            "Attempt to change a resource which is still in use: Table is being " +
                                verb + ": " + std::string(table));
}

AwsError invalid_start_backup(std::string_view arn) {
    return AwsError::client("ValidationException",
                            "Invalid ExclusiveStartBackupArn: " + std::string(arn));
}

AwsError table_already_exists(std::string_view table) {
    return AwsError::client("TableAlreadyExistsException",
                            "Table already exists: " + std::string(table));
}

AwsError backups_being_enabled(std::string_view table) {
    return AwsError::client(
        "ContinuousBackupsUnavailableException",
        "Backups are being enabled for the table: " + std::string(table) + ". Please retry later");
}

AwsError backup_table_not_found(std::string_view table) {
    return AwsError::client("TableNotFoundException", "Table not found: " + std::string(table));
}

AwsError override_index_mismatch(std::string_view index) {
    return AwsError::client(
        "ValidationException",
        "The index " + std::string(index) +
            " provided in the override does not match an existing secondary index of "
            "the source table");
}

AwsError point_in_time_recovery_unavailable(std::string_view table) {
    return AwsError::client(
        "PointInTimeRecoveryUnavailableException",
        "Point in time recovery is not enabled for table '" + std::string(table) + "'");
}

AwsError backup_in_use() {
    return AwsError::client(
        "BackupInUseException",
        "There is another ongoing conflicting backup control plane operation on the "
        "table. The backup is either being created, deleted or restored to a table.");
}

AwsError target_in_use() {
    return AwsError::client(
        "TableInUseException",
        "A target table with the specified name is either being created or deleted.");
}

AwsError invalid_restore_time() {
    return AwsError::client("InvalidRestoreTimeException",
                            "Invalid restore time specified: RestoreDateTime must be between "
                            "EarliestRestorableDateTime and LatestRestorableDateTime");
}

AwsError period_while_disabling() {
    return AwsError::client(
        "ValidationException",
        "RecoveryPeriodInDays can only be specified when PointInTimeRecoveryEnabled is "
        "true");
}

}  // namespace quoravin::models::dynamodb::messages::backups
