// TableSnapshot: what a backup keeps of its table (a copy of the description, the time-to-live
// setting and the items as shared item pointers, never the items themselves), made once under
// the table's lock by TableState::snapshot and never changed afterwards. Shared immutable
// between the vault and every restore that reads it; safe to share between threads.
#pragma once

#include <memory>
#include <optional>

#include "models/dynamodb/names.hpp"
#include "models/dynamodb/settings.hpp"
#include "models/dynamodb/table.hpp"
#include "services/dynamodb/storage/storage.hpp"

namespace quoravin::services::dynamodb::snapshot {

struct TableSnapshot {
    models::dynamodb::table::TableDescription description;
    std::optional<models::dynamodb::AttributeName> ttl_attribute;
    // Absent when the table's time to live is DISABLED.
    std::optional<models::dynamodb::settings::TimeToLiveStatus> ttl_status;
    storage::Storage items;
};

using SnapshotRef = std::shared_ptr<const TableSnapshot>;

}  // namespace quoravin::services::dynamodb::snapshot
