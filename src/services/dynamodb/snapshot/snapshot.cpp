// TableState's two backup steps: taking a snapshot, and installing restored items.
#include "services/dynamodb/snapshot/snapshot.hpp"

#include "services/dynamodb/table_state/table_state.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::table_state {

snapshot::SnapshotRef TableState::snapshot() const {
    auto out = std::make_shared<snapshot::TableSnapshot>();
    out->description = description;
    out->ttl_attribute = time_to_live_.attribute_name;
    if (time_to_live_.status != TimeToLiveStatus::DISABLED) out->ttl_status = time_to_live_.status;
    out->items = storage_;
    return out;
}

void TableState::restore_items(storage::Storage items) {
    storage_ = std::move(items);
    for (const auto& index : description.indexes) {
        indexes_.rebuild(index, description.key_schema, storage_);
    }
    expiry_.follow(time_to_live_.watched(), storage_);
    // Rebuilds the vector entries, then recounts the table, its indexes and its bytes.
    rebuild_vectors();
}

}  // namespace quoravin::services::dynamodb::table_state
