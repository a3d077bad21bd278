// ScanSlot: the place of one partition in scan order. Slots order by the FNV-1a 64 hash of the
// partition value (a type letter, then the string's bytes, the number's canonical text or the raw
// binary bytes), then by the value itself, so equal hashes still get distinct, stable places.
// Scan visits partitions in this order and parallel scans split it by hash. Plain values; safe to
// share read-only between threads.
#pragma once

#include <compare>
#include <cstdint>

#include "models/dynamodb/value.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::scan_order {

// The FNV-1a 64 hash of the value's type letter and bytes.
std::uint64_t slot_hash(const KeyValue& value);

struct ScanSlot {
    std::uint64_t hash = 0;
    KeyValue key;

    static ScanSlot of(KeyValue key);

    bool operator==(const ScanSlot&) const = default;
    friend std::strong_ordering operator<=>(const ScanSlot& left, const ScanSlot& right);
};

// A slot named by its hash and a borrowed value, to find a slot without copying the value.
struct SlotRef {
    std::uint64_t hash = 0;
    const KeyValue* key = nullptr;
};

// The slot order, also between slots and SlotRefs.
struct SlotOrder {
    using is_transparent = void;
    bool operator()(const ScanSlot& left, const ScanSlot& right) const { return left < right; }
    bool operator()(const ScanSlot& left, const SlotRef& right) const;
    bool operator()(const SlotRef& left, const ScanSlot& right) const;
};

}  // namespace quoravin::services::dynamodb::scan_order
