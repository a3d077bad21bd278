#include "routes/dynamodb/encode/backups.hpp"

#include "routes/dynamodb/encode/table.hpp"

namespace quoravin::routes::dynamodb::encode::backups {

nlohmann::json restore_summary(const models::dynamodb::backup::RestoreSummary& summary) {
    nlohmann::json out = nlohmann::json::object();
    if (summary.source_backup_arn) out["SourceBackupArn"] = *summary.source_backup_arn;
    out["SourceTableArn"] = summary.source_table_arn;
    out["RestoreDateTime"] = table::timestamp(summary.restore_time);
    out["RestoreInProgress"] = summary.in_progress;
    return out;
}

}  // namespace quoravin::routes::dynamodb::encode::backups
