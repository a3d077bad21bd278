/*
 * Keeps an ordered set of item times in step with a table and answers which keys fall within a
 * span of time. A change is handled in two steps: plan() compares the old and new item without
 * touching the index, and settle() then applies the result, so the index must still follow the
 * same attribute in between. follow() rebuilds the whole set when the attribute changes. Both
 * follow() and settle() alter the set and its running byte total together.
 */
#include "services/dynamodb/expiry_index/expiry_index.hpp"

#include <limits>

#include "models/dynamodb/size.hpp"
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
    // Numbers with 19 or more whole digits go straight to a limit, as 18 is the highest count at
    // which every value fits the loop below.
    if (places > 18) return value.negative() ? least : most;
    std::int64_t whole = 0;
    for (std::int64_t n = 0; n < places; ++n) {
        // Places past the stored digits count as zeros: 1500 held as digits 15 with exponent 2 has
        // 4 places and reads 1, 5, 0, 0.
        whole = whole * 10 + (n < static_cast<std::int64_t>(digits.size()) ? digits[n] - '0' : 0);
    }
    // Digits are kept without trailing zeros: a negative exponent means a fraction.
    const bool fraction = value.exponent() < 0;
    if (!value.negative()) return whole;
    // Cutting off the fraction rounds towards zero, so a negative value needs one less: -12.5
    // gives 12 and then -13.
    return -whole - (fraction ? 1 : 0);
}

std::uint64_t key_hash(const PrimaryKey& key) {
    std::uint64_t hash = scan_order::slot_hash(key.hash);
    // Two keys may share a hash, since Order goes on to the exact value and the key.
    if (key.range) hash = hash * 0x100000001b3ULL ^ scan_order::slot_hash(*key.range);
    return hash;
}

std::uint64_t key_value_bytes(const models::dynamodb::KeyValue& value) {
    return std::visit(
        [](const auto& scalar) -> std::uint64_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(scalar)>, models::dynamodb::value::N>) {
                return models::dynamodb::size::number_bytes(scalar.value);
            } else {
                return scalar.value.size();
            }
        },
        value.value);
}

}  // namespace

std::uint64_t ExpiryIndex::entry_bytes(const Entry& entry) {
    std::uint64_t out = models::dynamodb::size::number_bytes(entry.value) +
                        key_value_bytes(entry.key.hash);
    if (entry.key.range) out += key_value_bytes(*entry.key.range);
    return out;
}

std::int64_t ExpiryIndex::Plan::growth() const {
    std::int64_t out = 0;
    for (const auto& entry : added) out += static_cast<std::int64_t>(entry_bytes(entry));
    if (removed) out -= static_cast<std::int64_t>(entry_bytes(*removed));
    return out;
}

// Members are initialised in the order of their declaration, so second and hash are computed
// before value_in and key_in are moved from.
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
    std::uint64_t bytes = 0;
    // Set before the walk because value() reads attribute_ to know what to look up.
    attribute_ = attribute;
    if (attribute_) {
        for (const auto& [partition, stored] : items.partitions()) {
            for (const auto& [sort, item] : stored.items) {
                if (auto found = value(item)) {
                    const auto [entry, added] = fresh.emplace(*found, PrimaryKey{partition, sort});
                    if (added) bytes += entry_bytes(*entry);
                }
            }
        }
    }
    entries_ = std::move(fresh);
    bytes_ = bytes;
}

ExpiryIndex::Plan ExpiryIndex::plan(const models::dynamodb::Change& change) const {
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
    // Bytes are deducted only for an entry that was really in the set.
    if (plan.removed && entries_.erase(*plan.removed) != 0) bytes_ -= entry_bytes(*plan.removed);
    // Counted before the merge, which takes the nodes out of plan.added; whatever stays behind is
    // deducted again below.
    for (const auto& entry : plan.added) bytes_ += entry_bytes(entry);
    entries_.merge(plan.added);
    // An entry already present stays behind in the plan.
    for (const auto& entry : plan.added) bytes_ -= entry_bytes(entry);
}

// Both bounds count as inside. Results rise by whole second, but within one second they follow the
// key hash and not the exact time.
std::vector<ExpiryIndex::Entry> ExpiryIndex::within(const Number& lower,
                                                    const Number& upper) const {
    std::vector<Entry> out;
    if (upper < lower) return out;
    // Every value within the bounds has its second within theirs; the ends are checked exactly.
    const auto first = floor_second(lower);
    const auto last = floor_second(upper);
    const auto end = entries_.upper_bound(Second{last});
    for (auto at = entries_.lower_bound(Second{first}); at != end; ++at) {
        // Only the first and last seconds can hold values out of bounds: for 10.2 to 12.5 the walk
        // covers seconds 10 to 12 and drops 10.1 and 12.7.
        if (!(at->value < lower) && !(upper < at->value)) out.push_back(*at);
    }
    return out;
}

}  // namespace quoravin::services::dynamodb::expiry
