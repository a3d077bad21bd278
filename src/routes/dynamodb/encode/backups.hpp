// The backup parts of table replies: RestoreSummary. Stateless; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "models/dynamodb/table.hpp"

namespace quoravin::routes::dynamodb::encode::backups {

// SourceBackupArn is left out for a point-in-time restore.
nlohmann::json restore_summary(const models::dynamodb::backup::RestoreSummary& summary);

}  // namespace quoravin::routes::dynamodb::encode::backups
