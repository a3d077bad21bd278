// One event of an execution's history, as the journal numbers and stamps it and as
// GetExecutionHistory answers it. A plain value: copy freely, safe to share once built.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace quoravin::models::states {

struct HistoryEvent {
    std::string event_type;
    // What the recorder gave, normally an object.
    nlohmann::json details;
    // The position in the journal, from 1; the event before has `previous_event_id`, 0 for the
    // first.
    std::uint64_t id = 0;
    std::uint64_t previous_event_id = 0;
    std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds> timestamp;

    // The reply member that holds the details: "stateEnteredEventDetails" for every
    // "...StateEntered", "stateExitedEventDetails" for every "...StateExited", else the type with
    // its first letter lower-cased followed by "EventDetails".
    std::string details_key() const;
};

}  // namespace quoravin::models::states
