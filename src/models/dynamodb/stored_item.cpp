#include "models/dynamodb/stored_item.hpp"

#include "models/dynamodb/size.hpp"

namespace quoravin::models::dynamodb {

std::shared_ptr<const StoredItem> StoredItem::make(Item item) {
    auto stored = std::make_shared<StoredItem>();
    stored->bytes = size::item_bytes(item);
    stored->item = std::move(item);
    return stored;
}

bool same_item(const StoredItemPtr& left, const StoredItemPtr& right) {
    if (!left || !right) return !left && !right;
    // Equal items have equal sizes, and the size is at hand.
    return left == right || (left->bytes == right->bytes && left->item == right->item);
}

}  // namespace quoravin::models::dynamodb
