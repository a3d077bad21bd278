// The replies of the backup and point-in-time operations: backup details, descriptions with
// their source-table sections, ListBackups pages, the continuous-backups description, and the
// RestoreSummary of restored tables. Every member listed is written, an absent value as null
// (the restore summary, part of table descriptions, leaves an absent SourceBackupArn out);
// members come out in ascending byte order. Stateless; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "models/dynamodb/backup.hpp"
#include "models/dynamodb/table.hpp"

namespace quoravin::routes::dynamodb::encode::backups {

namespace records = models::dynamodb::backup;

// SourceBackupArn is left out for a point-in-time restore (table descriptions write no null).
nlohmann::json restore_summary(const records::RestoreSummary& summary);
nlohmann::json details(const records::BackupDetails& details);
// One element of BackupSummaries: the details and the source table's name, id and ARN.
nlohmann::json summary(const records::BackupDescription& description);
// The whole ListBackups reply.
nlohmann::json page(const records::BackupPage& page);
nlohmann::json description(const records::BackupDescription& description);
nlohmann::json index(const models::dynamodb::index::IndexDescription& index);
nlohmann::json units(std::uint64_t read, std::uint64_t write);
// The whole reply of both continuous-backup operations.
nlohmann::json continuous_backups(const records::ContinuousBackupsDescription& description);

}  // namespace quoravin::routes::dynamodb::encode::backups
