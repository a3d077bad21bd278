// Point-in-time recovery helpers: the description of a journal's window, beside where a table's
// history is read from (recovery_source.hpp). Free functions; safe from any thread.
#pragma once

#include <optional>

#include "models/dynamodb/backup.hpp"
#include "services/dynamodb/journal/journal.hpp"
#include "services/dynamodb/recovery_source.hpp"

namespace quoravin::services::dynamodb::pitr {

// DISABLED without a journal; else ENABLED with the journal's window at now, read under its lock.
models::dynamodb::backup::ContinuousBackupsDescription described(
    const std::optional<journal::JournalHandle>& handle, journal::Time now);

}  // namespace quoravin::services::dynamodb::pitr
