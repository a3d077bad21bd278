/*
 * Names the statuses and steps of instance events and appends events to a history that never grows
 * past its bound through add. Both ways of appending share add, which makes room first and then
 * pushes.
 */
#include "models/ec2/events.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace quoravin::models::ec2::events {

std::string_view status_name(InstanceEventStatus status) {
    // Indexed by the enumerator's value, so the order here must follow the enum.
    static constexpr std::array<std::string_view, 3> names = {"Started", "Succeeded", "Failed"};
    return names[static_cast<std::size_t>(status)];
}

std::string_view step_name(InstanceEventStep step) {
    static constexpr std::array<std::string_view, 10> names = {
        "Accepted", "MachineLaunch", "KeyInstall", "AddressWait", "Cleanup",
        "Start",    "Stop",          "Reboot",     "Delete",      "Settled"};
    return names[static_cast<std::size_t>(step)];
}

InstanceHistory InstanceHistory::with(const InstanceHistory& history, InstanceEvent event) {
    InstanceHistory copy = history;
    copy.add(std::move(event));
    return copy;
}

void InstanceHistory::add(InstanceEvent event) {
    if (events.size() >= history_bound) {
        // Accepted entries say that a request reached the instance at all; they go last.
        auto victim = std::find_if(events.begin(), events.end(), [](const InstanceEvent& e) {
            return e.step != InstanceEventStep::accepted;
        });
        // Erasing end() is undefined, so a history of only Accepted entries gives up its front
        // instead. With 200 events of which the first two are Accepted, the third one goes.
        events.erase(victim == events.end() ? events.begin() : victim);
        ++dropped;
    }
    events.push_back(std::move(event));
}

}  // namespace quoravin::models::ec2::events
