// The bounded history of one instance's machine jobs: the events the jobs record and the count
// of those dropped to keep the bound. Plain values; the ledger serialises changes to a history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "models/date_time.hpp"

namespace quoravin::models::ec2::events {

enum class InstanceEventStatus : std::uint8_t { started, succeeded, failed };

enum class InstanceEventStep : std::uint8_t {
    accepted,
    machine_launch,
    key_install,
    address_wait,
    cleanup,
    start,
    stop,
    reboot,
    remove,  // shown as "Delete"
    settled,
};

// "Started", "Succeeded", "Failed".
std::string_view status_name(InstanceEventStatus status);
// "Accepted", "MachineLaunch", "KeyInstall", "AddressWait", "Cleanup", "Start", "Stop",
// "Reboot", "Delete", "Settled".
std::string_view step_name(InstanceEventStep step);

struct InstanceEvent {
    std::string detail;  // callers cap it (models/ec2/text.hpp)
    date_time::Instant time{};
    InstanceEventStatus status = InstanceEventStatus::started;
    InstanceEventStep step = InstanceEventStep::accepted;

    bool operator==(const InstanceEvent&) const = default;
};

inline constexpr std::size_t history_bound = 200;

struct InstanceHistory {
    std::deque<InstanceEvent> events;  // oldest first, at most history_bound
    std::uint32_t dropped = 0;

    // `history` with `event` appended; when it already holds the bound, the oldest event that is
    // not Accepted (or, with only Accepted events, the oldest) is removed first and counted.
    static InstanceHistory with(const InstanceHistory& history, InstanceEvent event);
    // The same change made in place.
    void add(InstanceEvent event);

    bool operator==(const InstanceHistory&) const = default;
};

}  // namespace quoravin::models::ec2::events
