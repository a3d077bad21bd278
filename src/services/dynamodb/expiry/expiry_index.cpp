#include "services/dynamodb/expiry/expiry_index.hpp"

#include <limits>

#include "services/dynamodb/scan_order/scan_order.hpp"

namespace quoravin::services::dynamodb::expiry {

namespace {

// The greatest whole number not above `value`, clamped to the 64-bit range; never decreases as
// the value grows, so a range of values maps onto a range of seconds.
std::int64_t floor_second(const Number& value) {
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    constexpr auto least = std::numeric_limits<std::int64_t>::min();
    if (value.is_zero()) return 0;
    const auto digits = value.digits();
    const std::int64_t places = static_cast<std::int64_t>(digits.size()) + value.exponent();
    if (places > 18) return value.negative() ? least : most;
    std::int64_t whole = 0;
    for (std::int64_t n = 0; n < places; ++n) {
        whole = whole * 10 + (n < static_cast<std::int64_t>(digits.size()) ? digits[n] - '0' : 0);
    }
    // Digits are kept without trailing zeros: a negative exponent means a fraction.
    const bool fraction = value.exponent() < 0;
    if (!value.negative()) return whole;
    return -whole - (fraction ? 1 : 0);
}

std::uint64_t key_hash(const PrimaryKey& key) {
    std::uint64_t hash = scan_order::slot_hash(key.hash);
    if (key.range) hash = hash * 0x100000001b3ULL ^ scan_order::slot_hash(*key.range);
    return hash;
}

}  // namespace

ExpiryIndex::Entry::Entry(Number value_in, PrimaryKey key_in)
    : second(floor_second(value_in)),
      hash(key_hash(key_in)),
      value(std::move(value_in)),
      key(std::move(key_in)) {}

bool ExpiryIndex::Order::operator()(const Entry& left, const Entry& right) const {
    if (left.second != right.second) return left.second < right.second;
    if (left.hash != right.hash) return left.hash < right.hash;
    if (const auto order = left.value <=> right.value; order != 0) return order < 0;
    return left.key < right.key;
}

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
    // Every value within the bounds has its second within theirs; the ends are checked exactly.
    const auto first = floor_second(lower);
    const auto last = floor_second(upper);
    const auto end = entries_.upper_bound(Second{last});
    for (auto at = entries_.lower_bound(Second{first}); at != end; ++at) {
        if (!(at->value < lower) && !(upper < at->value)) out.push_back(*at);
    }
    return out;
}

}  // namespace quoravin::services::dynamodb::expiry
