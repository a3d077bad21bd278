#include "models/ec2/events.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace quoravin::models::ec2::events {

std::string_view status_name(InstanceEventStatus status) {
    switch (status) {
        case InstanceEventStatus::started: return "Started";
        case InstanceEventStatus::succeeded: return "Succeeded";
        case InstanceEventStatus::failed: return "Failed";
    }
    return "Started";
}

std::string_view step_name(InstanceEventStep step) {
    switch (step) {
        case InstanceEventStep::accepted: return "Accepted";
        case InstanceEventStep::machine_launch: return "MachineLaunch";
        case InstanceEventStep::key_install: return "KeyInstall";
        case InstanceEventStep::address_wait: return "AddressWait";
        case InstanceEventStep::cleanup: return "Cleanup";
        case InstanceEventStep::start: return "Start";
        case InstanceEventStep::stop: return "Stop";
        case InstanceEventStep::reboot: return "Reboot";
        case InstanceEventStep::remove: return "Delete";
        case InstanceEventStep::settled: return "Settled";
    }
    return "Accepted";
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
        events.erase(victim == events.end() ? events.begin() : victim);
        ++dropped;
    }
    events.push_back(std::move(event));
}

}  // namespace quoravin::models::ec2::events
