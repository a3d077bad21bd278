#include "services/dynamodb/expiry/expiry_index.hpp"

namespace quoravin::services::dynamodb::expiry {

std::optional<Number> ExpiryIndex::value(const models::dynamodb::StoredItemPtr& item) const {
    if (!item || !attribute_) return std::nullopt;
    const auto found = item->item.find(*attribute_);
    if (found == item->item.end()) return std::nullopt;
    const auto* number = std::get_if<models::dynamodb::value::N>(&found->second.variant());
    if (number == nullptr) return std::nullopt;
    return number->value;
}

void ExpiryIndex::follow(const std::optional<AttributeName>& attribute,
                         const storage::Storage& items) {
    if (attribute == attribute_) return;
    Entries fresh;
    attribute_ = attribute;
    if (attribute_) {
        for (const auto& [partition, stored] : items.partitions()) {
            for (const auto& [sort, item] : stored.items) {
                if (auto found = value(item)) fresh.emplace(*found, PrimaryKey{partition, sort});
            }
        }
    }
    entries_ = std::move(fresh);
}

ExpiryIndex::Plan ExpiryIndex::plan(const table_state::Change& change) const {
    Plan out;
    if (!attribute_) return out;
    auto old = value(change.old_item);
    auto next = value(change.new_item);
    // A write that keeps the item's time (an update of other attributes) leaves the index.
    if (old && next && *old == *next) return out;
    if (old) out.removed.emplace(std::move(*old), change.key);
    if (next) out.added.emplace(std::move(*next), change.key);
    return out;
}

void ExpiryIndex::settle(Plan plan) {
    if (plan.removed) entries_.erase(*plan.removed);
    entries_.merge(plan.added);
}

std::vector<ExpiryIndex::Entry> ExpiryIndex::within(const Number& lower,
                                                    const Number& upper) const {
    std::vector<Entry> out;
    if (upper < lower) return out;
    for (auto at = entries_.lower_bound(lower), end = entries_.upper_bound(upper); at != end; ++at) {
        out.push_back(*at);
    }
    return out;
}

}  // namespace quoravin::services::dynamodb::expiry
