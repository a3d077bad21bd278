// The records that describe simulated partitions between regions: the unordered pair that keys
// a partition, its mode, the snapshot reported to operators and the result of healing. Plain
// values, copied freely and safe to share between threads.
#pragma once

#include <compare>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "models/date_time.hpp"
#include "models/region.hpp"

namespace quoravin::models::partition {

// Two different regions, the byte-wise smaller name first: the pair of (x, y) equals the pair of
// (y, x). Ordered by the first name, then the second.
class RegionPair {
  public:
    // Throws "SameRegion" (400) when the names are equal.
    RegionPair(Region x, Region y);

    const Region& first() const { return first_; }
    const Region& second() const { return second_; }
    bool involves(const Region& region) const { return first_ == region || second_ == region; }

    auto operator<=>(const RegionPair&) const = default;
    bool operator==(const RegionPair&) const = default;

  private:
    Region first_;
    Region second_;
};

// "hold": work waits until the partition heals; "drop": work is discarded and counted.
enum class PartitionMode { Hold, Drop };

const char* mode_name(PartitionMode mode);

// One partition as reported to operators.
struct Partition {
    Region a;
    Region b;
    PartitionMode mode = PartitionMode::Hold;
    date_time::Instant created_at;
    std::uint64_t held = 0;              // pieces of work waiting now
    std::uint64_t dropped = 0;           // pieces of work discarded since creation
    std::uint64_t blocked_requests = 0;  // client requests refused

    bool operator==(const Partition&) const = default;
};

// {"a", "b", "blocked_requests", "created_at", "dropped", "held", "mode"}; "created_at" in
// RFC 3339 UTC with "Z" and only as many fraction digits as needed (none, 3, 6 or 9).
void to_json(nlohmann::json& j, const Partition& partition);

// The result of healing one or more partitions.
struct Healed {
    std::uint64_t released = 0;  // held work handed back to run
    std::uint64_t dropped = 0;   // work the healed partitions had discarded

    bool operator==(const Healed&) const = default;
};

// {"dropped", "released"}
void to_json(nlohmann::json& j, const Healed& healed);

}  // namespace quoravin::models::partition
