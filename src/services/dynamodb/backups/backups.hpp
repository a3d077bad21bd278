// The pure part of ListBackups: which of a region's backups a request lists, and where its page
// ends. Free functions; safe from any thread.
#pragma once

#include <vector>

#include "models/dynamodb/backup.hpp"
#include "services/dynamodb/vault/vault.hpp"

namespace quoravin::services::dynamodb::backups {

// The page of `all` (the region's backups in listing order) that the request asks for: after
// the cursor, of the table, within the time range and of the type (USER when none is given),
// at most `limit` of them. An unknown cursor is "Invalid ExclusiveStartBackupArn: …".
models::dynamodb::backup::BackupPage page(const std::vector<vault::StoredBackup>& all,
                                          const models::region::Region& region,
                                          const models::dynamodb::backup::ListBackups& request);

}  // namespace quoravin::services::dynamodb::backups
