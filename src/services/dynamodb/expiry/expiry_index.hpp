// ExpiryIndex: one table's ordered index from the Number values of its time-to-live attribute to
// the primary keys that hold them, so that a sweep finds the items due without walking the
// table. The table keeps it while its time to live is ENABLING or ENABLED and its commits keep it
// current; a plain value guarded by the table's state lock.
#pragma once

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "models/dynamodb/number.hpp"
#include "models/dynamodb/value.hpp"
#include "services/dynamodb/storage/storage.hpp"
#include "services/dynamodb/table_state/change.hpp"

namespace quoravin::services::dynamodb::expiry {

using models::dynamodb::AttributeName;
using models::dynamodb::Number;
using models::dynamodb::PrimaryKey;

class ExpiryIndex {
  public:
    using Entry = std::pair<Number, PrimaryKey>;

    // By value, then key; a bare Number compares with the value alone.
    struct Order {
        using is_transparent = void;
        bool operator()(const Entry& left, const Entry& right) const { return left < right; }
        bool operator()(const Entry& left, const Number& right) const { return left.first < right; }
        bool operator()(const Number& left, const Entry& right) const { return left < right.first; }
    };
    using Entries = std::set<Entry, Order>;

    // What one commit changes: the entry of the old item to drop and the node of the new one,
    // made before the commit's first change so that settling allocates nothing.
    struct Plan {
        std::optional<Entry> removed;
        Entries added;
    };

    // The attribute followed, or nothing while the index is off (and empty).
    const std::optional<AttributeName>& attribute() const { return attribute_; }
    // Follows `attribute` from now on, rebuilt from the stored items; nothing empties it. The
    // same attribute again leaves it as it is.
    void follow(const std::optional<AttributeName>& attribute, const storage::Storage& items);

    Plan plan(const table_state::Change& change) const;
    void settle(Plan plan);

    // The entries whose value lies within [lower, upper], in index order.
    std::vector<Entry> within(const Number& lower, const Number& upper) const;
    const Entries& entries() const { return entries_; }

  private:
    std::optional<Number> value(const models::dynamodb::StoredItemPtr& item) const;

    std::optional<AttributeName> attribute_;
    Entries entries_;
};

}  // namespace quoravin::services::dynamodb::expiry
