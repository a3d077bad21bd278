/*
 * Hashes partition values and compares the resulting slots. `ScanSlot::of` computes a hash once
 * and stores it; the comparisons read that stored number and look at the key on a tie. The SlotRef
 * overloads must agree with the slot order, because a set sorted by one is searched with the
 * other.
 */
#include "services/dynamodb/scan_order/scan_order.hpp"

#include <string_view>

namespace quoravin::services::dynamodb::scan_order {

namespace {

constexpr std::uint64_t fnv_offset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t fnv_prime = 0x100000001b3ULL;

std::uint64_t fnv_mix(std::uint64_t hash, std::string_view bytes) {
    for (const unsigned char byte : bytes) {
        hash ^= byte;
        hash *= fnv_prime;
    }
    return hash;
}

}  // namespace

std::uint64_t slot_hash(const KeyValue& value) {
    using namespace models::dynamodb::value;
    if (const auto* s = std::get_if<S>(&value.value))
        return fnv_mix(fnv_mix(fnv_offset, "S"), s->value);
    if (const auto* n = std::get_if<N>(&value.value)) {
        // The rendered text is the same for equal numbers, so 1 and 1.0 land in one slot.
        return fnv_mix(fnv_mix(fnv_offset, "N"), n->value.render());
    }
    return fnv_mix(fnv_mix(fnv_offset, "B"), std::get<B>(value.value).value);
}

ScanSlot ScanSlot::of(KeyValue key) {
    // Hashed before the return, which moves `key` away.
    const auto hash = slot_hash(key);
    return ScanSlot{hash, std::move(key)};
}

std::strong_ordering operator<=>(const ScanSlot& left, const ScanSlot& right) {
    if (auto order = left.hash <=> right.hash; order != 0) return order;
    return left.key <=> right.key;
}

bool SlotOrder::operator()(const ScanSlot& left, const SlotRef& right) const {
    if (left.hash != right.hash) return left.hash < right.hash;
    return left.key < *right.key;
}

bool SlotOrder::operator()(const SlotRef& left, const ScanSlot& right) const {
    if (left.hash != right.hash) return left.hash < right.hash;
    return *left.key < right.key;
}

}  // namespace quoravin::services::dynamodb::scan_order
