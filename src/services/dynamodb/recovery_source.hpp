// RecoverySource: where a point-in-time recovery reads a table's history from, a live table's
// journal or a deleted table's closed one; named by the backups component's signatures
// (backups/component.hpp) and by the point-in-time helpers (pitr/pitr.hpp). A value.
#pragma once

#include <variant>

#include "services/dynamodb/journal/journal.hpp"
#include "services/dynamodb/table_state/table_state.hpp"

namespace quoravin::services::dynamodb::pitr {

// A live table, or the closed journal of a deleted one.
using RecoverySource = std::variant<table_state::SharedTable, journal::DeletedJournal>;

}  // namespace quoravin::services::dynamodb::pitr
