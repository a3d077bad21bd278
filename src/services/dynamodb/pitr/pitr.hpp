// Point-in-time recovery helpers: where a table's history is read from (a live table's journal
// or a deleted table's closed one) and the description of a journal's window. Free functions;
// safe from any thread.
#pragma once

#include <optional>
#include <variant>

#include "models/dynamodb/backup.hpp"
#include "services/dynamodb/journal/journal.hpp"
#include "services/dynamodb/table_state/table_state.hpp"

namespace quoravin::services::dynamodb::pitr {

// A live table, or the closed journal of a deleted one.
using RecoverySource = std::variant<table_state::SharedTable, journal::DeletedJournal>;

// DISABLED without a journal; else ENABLED with the journal's window at now, read under its lock.
models::dynamodb::backup::ContinuousBackupsDescription described(
    const std::optional<journal::JournalHandle>& handle, journal::Time now);

}  // namespace quoravin::services::dynamodb::pitr
