// Expiry: the time-to-live patrols of the DynamoDB service. A sweep of one region takes, from
// each ENABLED table's expiry index, the items whose time lies in the window (the last five years
// up to this second, both ends included), in primary-key order, and deletes each one that is
// still expired the same way as an ordinary commit with the time-to-live origin, reported as a
// "TTLDelete". Shared by the patrols of all regions; safe to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "models/dynamodb/expired.hpp"
#include "models/dynamodb/number.hpp"
#include "models/region.hpp"
#include "services/clock/clock.hpp"
#include "services/dynamodb/table_state/catalog.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::expiry {

using models::dynamodb::ttl::ExpiredItem;

// Five years of 365 days.
inline constexpr std::int64_t window_seconds = 157680000;

// Whole epoch seconds as a DynamoDB Number.
Number epoch_seconds(std::int64_t seconds);

// Both bounds included.
struct Window {
    Number lower;
    Number upper;
    // now − five years to now, in whole seconds (the fraction dropped).
    static Window at(clock::WallTime now);
    bool holds(const Number& value) const { return !(value < lower) && !(upper < value); }
};

class Expiry {
  public:
    Expiry(std::shared_ptr<const catalog::Catalog> catalog,
           std::shared_ptr<const clock::Clock> clock);
    Expiry(const Expiry&) = delete;
    Expiry& operator=(const Expiry&) = delete;

    // The expired items of the region's ENABLED tables that are ACTIVE or UPDATING, table by
    // table in name order, each table's in primary-key order. A table whose lock fails (a
    // poisoned table) is logged and skipped.
    std::vector<ExpiredItem> expired(const Region& region) const;
    // Deletes the item when its table (same id), its time to live (ENABLED, same attribute)
    // and its value are as recorded, and the table is ACTIVE or UPDATING; true then, and the
    // deletion is reported as a committed change. False, and nothing reported, otherwise.
    bool delete_expired(const Region& region, const ExpiredItem& item) const;
    // One sweep: expired, then each deletion in that order. Never throws: a fault is logged and
    // the sweep goes on with the next item.
    void sweep(const Region& region) const;

  private:
    std::shared_ptr<const catalog::Catalog> catalog_;
    std::shared_ptr<const clock::Clock> clock_;
};

}  // namespace quoravin::services::dynamodb::expiry
