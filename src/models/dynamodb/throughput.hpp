// Capacity settings of tables and indexes: the provisioned throughput a table keeps with its
// change history, the requested throughput of CreateTable and UpdateTable, and the on-demand
// limits. Plain values; safe to share read-only between threads.
#pragma once

#include <cstdint>
#include <optional>

#include "models/date_time.hpp"

namespace quoravin::models::dynamodb::throughput {

using date_time::Instant;

// As requested: each unit at least 1 once decoded.
struct Throughput {
    std::int64_t read_capacity_units = 0;
    std::int64_t write_capacity_units = 0;
    bool operator==(const Throughput&) const = default;
};

// As kept: the units and when they last went up and down.
struct ProvisionedThroughput {
    std::uint64_t read_capacity_units = 0;
    std::uint64_t write_capacity_units = 0;
    std::uint64_t decreases_today = 0;
    std::optional<Instant> last_increase;
    std::optional<Instant> last_decrease;

    // The units changed at `now`: a rise in either unit sets the last increase; a fall in either
    // sets the last decrease and counts it among today's (UTC) decreases.
    ProvisionedThroughput changed_to(std::uint64_t read, std::uint64_t write, Instant now) const;

    bool operator==(const ProvisionedThroughput&) const = default;
};

// Either limit may be missing; neither is bounded here (-1 stands for "no limit").
struct OnDemandThroughput {
    std::optional<std::int64_t> max_read_request_units;
    std::optional<std::int64_t> max_write_request_units;
    bool operator==(const OnDemandThroughput&) const = default;
};

}  // namespace quoravin::models::dynamodb::throughput
