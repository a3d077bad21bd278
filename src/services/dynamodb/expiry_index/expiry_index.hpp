// ExpiryIndex: one table's ordered index from the Number values of its time-to-live attribute to
// the primary keys that hold them, so that a sweep finds the items due without walking the
// table. The table keeps it while its time to live is ENABLING or ENABLED and its commits keep it
// current; a plain value guarded by the table's state lock.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "models/dynamodb/number.hpp"
#include "models/dynamodb/value.hpp"
#include "services/dynamodb/storage/storage.hpp"
#include "models/dynamodb/change.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::expiry {

class ExpiryIndex {
  public:
    // One item's time. Entries order by the whole second of the time (clamped to 64 bits) and a
    // hash of the key first, so that most comparisons read two integers at the front of the
    // entry, then by the exact time and the key.
    struct Entry {
        Entry(Number value_in, PrimaryKey key_in);

        std::int64_t second;
        std::uint64_t hash;
        Number value;
        PrimaryKey key;

        bool operator==(const Entry& other) const {
            return second == other.second && hash == other.hash && value == other.value &&
                   key == other.key;
        }
    };

    // A whole second alone, to find where its entries begin or end.
    struct Second {
        std::int64_t value;
    };

    struct Order {
        using is_transparent = void;
        bool operator()(const Entry& left, const Entry& right) const;
        bool operator()(const Entry& left, Second right) const { return left.second < right.value; }
        bool operator()(Second left, const Entry& right) const { return left.value < right.second; }
    };
    using Entries = std::set<Entry, Order>;

    // What one commit changes: the entry of the old item to drop and the node of the new one,
    // made before the commit's first change so that settling allocates nothing.
    struct Plan {
        std::optional<Entry> removed;
        Entries added;
        // The bytes the index holds more once the plan is settled (negative: fewer).
        std::int64_t growth() const;
    };

    // An entry's bytes by the item size rules: its time's and its key's values.
    static std::uint64_t entry_bytes(const Entry& entry);

    // The attribute followed, or nothing while the index is off (and empty).
    const std::optional<AttributeName>& attribute() const { return attribute_; }
    // Follows `attribute` from now on, rebuilt from the stored items; nothing empties it. The
    // same attribute again leaves it as it is.
    void follow(const std::optional<AttributeName>& attribute, const storage::Storage& items);

    Plan plan(const models::dynamodb::Change& change) const;
    void settle(Plan plan);

    // The entries whose value lies within [lower, upper].
    std::vector<Entry> within(const Number& lower, const Number& upper) const;
    const Entries& entries() const { return entries_; }
    // The bytes of all the entries.
    std::uint64_t bytes() const { return bytes_; }

  private:
    std::optional<Number> value(const models::dynamodb::StoredItemPtr& item) const;

    std::optional<AttributeName> attribute_;
    Entries entries_;
    std::uint64_t bytes_ = 0;
};

}  // namespace quoravin::services::dynamodb::expiry
