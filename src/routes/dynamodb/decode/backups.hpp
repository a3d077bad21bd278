// Decoding of the backup and point-in-time requests (CreateBackup, DescribeBackup, DeleteBackup,
// ListBackups, the two restores, UpdateContinuousBackups) into the service's records, with AWS's
// member rules. Failures are thrown as AwsError: a member of the wrong JSON type at once, broken
// rules gathered into one counted "ValidationException". Stateless; safe from any thread.
#pragma once

#include <string>

#include "models/dynamodb/backup.hpp"
#include "routes/dynamodb/decode/input.hpp"

namespace quoravin::routes::dynamodb::decode::backups {

namespace records = models::dynamodb::backup;

// BackupArn: required, 37 to 1024 characters.
std::string backup_arn(const DynamoInput& input);
// BackupName: required, the name pattern, then 3 to 255 characters.
std::string backup_name(const DynamoInput& input);
// TargetTableName, as backup_name.
std::string target_name(const DynamoInput& input);
records::ListBackups list_backups(const DynamoInput& input);
records::BackupRestore backup_restore(const DynamoInput& input);
records::PointInTimeRestore point_in_time_restore(const DynamoInput& input);
// PointInTimeRecoverySpecification of UpdateContinuousBackups.
records::RecoverySettings recovery_settings(const DynamoInput& input);
records::RestoreOverrides overrides(const DynamoInput& input);

}  // namespace quoravin::routes::dynamodb::decode::backups
