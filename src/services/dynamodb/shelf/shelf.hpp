// Shelf<K>: stored items grouped by partition value and ordered inside a partition by K, with
// exact item counts and byte totals for the whole container and for each partition, and one scan
// slot per partition. The table's storage and every secondary index keep their items in one.
// Every change keeps the totals exact in logarithmic time. A plain value (copies share the
// items) without a lock of its own: its table's state lock guards it.
//
// A write can be split in two: `place` makes every allocation the insert needs without changing
// the shelf, and `settle` then applies it without allocating, so a commit can build everything
// before its first change.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "models/dynamodb/stored_item.hpp"
#include "services/dynamodb/scan_order/scan_order.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::shelf {

using scan_order::ScanSlot;
using scan_order::SlotOrder;
using scan_order::SlotRef;

// One partition: its items in K order, the sum of their sizes and its slot's hash.
template <class K>
struct Partition {
    std::map<K, StoredItemPtr> items;
    std::uint64_t bytes = 0;
    std::uint64_t slot_hash = 0;
};

template <class K>
class Shelf {
  public:
    using Key = K;
    using Items = std::map<K, StoredItemPtr>;
    using Partitions = std::map<KeyValue, Partition<K>>;
    using Slots = std::set<ScanSlot, SlotOrder>;

    // An insert made ready by `place`. It borrows the partition value and K given to `place`,
    // which must outlive it.
    class Placement {
      public:
        Placement(Placement&&) noexcept = default;
        Placement& operator=(Placement&&) noexcept = default;

      private:
        friend class Shelf;
        Placement() = default;

        const KeyValue* partition_ = nullptr;
        const K* key_ = nullptr;
        StoredItemPtr item_;
        std::optional<typename Partitions::node_type> partition_node_;
        std::optional<typename Slots::node_type> slot_node_;
        std::optional<typename Items::node_type> item_node_;
    };

    // Allocates what inserting `item` under (partition, key) will need; changes nothing.
    Placement place(const KeyValue& partition, const K& key, StoredItemPtr item) const {
        Placement placement;
        placement.partition_ = &partition;
        placement.key_ = &key;
        placement.item_ = std::move(item);
        auto found = partitions_.find(partition);
        if (found == partitions_.end()) {
            const auto hash = scan_order::slot_hash(partition);
            Partitions fresh;
            auto& made = fresh[partition];
            made.items.emplace(key, placement.item_);
            made.bytes = placement.item_->bytes;
            made.slot_hash = hash;
            placement.partition_node_ = fresh.extract(fresh.begin());
            Slots slot;
            slot.insert(ScanSlot{hash, partition});
            placement.slot_node_ = slot.extract(slot.begin());
        } else if (found->second.items.find(key) == found->second.items.end()) {
            Items fresh;
            fresh.emplace(key, placement.item_);
            placement.item_node_ = fresh.extract(fresh.begin());
        }
        return placement;
    }

    // Applies a placement: the item replaces what was stored under its key. Returns the
    // replaced item, or null. Allocates only when the shelf changed since `place` in a way it
    // could not foresee.
    StoredItemPtr settle(Placement placement) {
        const auto size = placement.item_->bytes;
        auto found = partitions_.find(*placement.partition_);
        if (found == partitions_.end()) {
            if (placement.partition_node_) {
                partitions_.insert(std::move(*placement.partition_node_));
                slots_.insert(std::move(*placement.slot_node_));
            } else {
                auto& made = partitions_[*placement.partition_];
                made.slot_hash = scan_order::slot_hash(*placement.partition_);
                made.items.emplace(*placement.key_, placement.item_);
                made.bytes = size;
                slots_.insert(ScanSlot{made.slot_hash, *placement.partition_});
            }
            ++item_count_;
            size_bytes_ += size;
            return nullptr;
        }
        auto& partition = found->second;
        partition.bytes += size;
        size_bytes_ += size;
        auto existing = partition.items.find(*placement.key_);
        if (existing != partition.items.end()) {
            auto replaced = std::exchange(existing->second, std::move(placement.item_));
            partition.bytes -= replaced->bytes;
            size_bytes_ -= replaced->bytes;
            return replaced;
        }
        if (placement.item_node_) {
            partition.items.insert(std::move(*placement.item_node_));
        } else if (placement.partition_node_) {
            partition.items.insert(placement.partition_node_->mapped().items.extract(
                placement.partition_node_->mapped().items.begin()));
        } else {
            partition.items.emplace(*placement.key_, std::move(placement.item_));
        }
        ++item_count_;
        return nullptr;
    }

    // Stores `item` under (partition, key). Returns the replaced item, or null.
    StoredItemPtr insert(const KeyValue& partition, const K& key, StoredItemPtr item) {
        return settle(place(partition, key, std::move(item)));
    }

    // Removes the item under (partition, key) and returns it, or null when there is none.
    // Never allocates.
    StoredItemPtr remove(const KeyValue& partition, const K& key) {
        auto found = partitions_.find(partition);
        if (found == partitions_.end()) return nullptr;
        auto& items = found->second.items;
        auto existing = items.find(key);
        if (existing == items.end()) return nullptr;
        auto removed = std::move(existing->second);
        items.erase(existing);
        --item_count_;
        size_bytes_ -= removed->bytes;
        found->second.bytes -= removed->bytes;
        if (items.empty()) {
            auto slot = slots_.find(SlotRef{found->second.slot_hash, &found->first});
            if (slot != slots_.end()) slots_.erase(slot);
            partitions_.erase(found);
        }
        return removed;
    }

    // The item under (partition, key), or null.
    StoredItemPtr find(const KeyValue& partition, const K& key) const {
        const auto* items = this->partition(partition);
        if (items == nullptr) return nullptr;
        auto found = items->items.find(key);
        return found == items->items.end() ? nullptr : found->second;
    }

    // The partition of that value, or null.
    const Partition<K>* partition(const KeyValue& value) const {
        auto found = partitions_.find(value);
        return found == partitions_.end() ? nullptr : &found->second;
    }

    // Every partition, in KeyValue order.
    const Partitions& partitions() const { return partitions_; }
    // One slot per partition, in scan order.
    const Slots& scan_slots() const { return slots_; }
    // The sum of the item sizes of the partition; 0 when it is absent.
    std::uint64_t partition_bytes(const KeyValue& value) const {
        const auto* found = partition(value);
        return found == nullptr ? 0 : found->bytes;
    }
    std::uint64_t item_count() const { return item_count_; }
    std::uint64_t size_bytes() const { return size_bytes_; }

  private:
    Partitions partitions_;
    Slots slots_;
    std::uint64_t item_count_ = 0;
    std::uint64_t size_bytes_ = 0;
};

}  // namespace quoravin::services::dynamodb::shelf
