/*
 * Derives the name of the reply member that holds an event's details from the event's type.
 */
#include "models/states/history_event.hpp"

#include <string_view>

namespace quoravin::models::states {

std::string HistoryEvent::details_key() const {
    constexpr std::string_view entered = "StateEntered";
    constexpr std::string_view exited = "StateExited";
    const std::string_view type = event_type;
    // Must come before the general rule, which would turn "TaskStateEntered" into
    // "taskStateEnteredEventDetails".
    if (type.size() >= entered.size() && type.ends_with(entered)) return "stateEnteredEventDetails";
    if (type.size() >= exited.size() && type.ends_with(exited)) return "stateExitedEventDetails";
    std::string key(type);
    // Lowers ASCII letters only, whatever the locale: "TaskScheduled" gives
    // "taskScheduledEventDetails".
    if (!key.empty() && key[0] >= 'A' && key[0] <= 'Z')
        key[0] = static_cast<char>(key[0] - 'A' + 'a');
    return key + "EventDetails";
}

}  // namespace quoravin::models::states
