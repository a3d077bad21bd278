/*
 * Writes what was asked of an instance to its machine, or to the launch journal while no machine
 * is listed, and turns client failures into AwsError. keep takes no stripe itself, so its order
 * against other changes rests on the caller running it inside holding, which locks through lock.
 * requested_state and resumed_state are the two ends of one note: the first picks its text, the
 * second reads it back. Machines and journal may each be null, and the work that needs them is
 * then skipped.
 */
#include "services/ec2/keeper.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "clients/client_error.hpp"
#include "models/error.hpp"

namespace quoravin::services::ec2::keeper {

using clients::machines::MachineState;

std::string requested_state(InstanceState state) {
    switch (state) {
        case InstanceState::pending:
        case InstanceState::running:
            return "running";
        case InstanceState::stopping:
        case InstanceState::stopped:
            return "stopped";
        // A state without its own case above is noted as terminated, which resumed_state turns
        // into a teardown, so a new InstanceState needs a case here.
        default:
            return "terminated";
    }
}

std::optional<InstanceState> resumed_state(const std::optional<std::string>& requested,
                                           bool machine_running) {
    if (!requested) return std::nullopt;
    // Tested before machine_running matters: a terminated instance is torn down whether its
    // machine runs or not.
    if (*requested == "terminated") return InstanceState::shutting_down;
    if (*requested == "stopped" && machine_running) return InstanceState::stopping;
    if (*requested == "running" && !machine_running) return InstanceState::pending;
    return std::nullopt;
}

Keeper::Keeper(std::shared_ptr<clients::machines::Machines> machines,
               std::shared_ptr<const clients::launches::LaunchJournal> launches,
               clients::timer::TimerHandle timer)
    : machines_(std::move(machines)), launches_(std::move(launches)), timer_(std::move(timer)) {
    if (timer_ == nullptr) timer_ = std::make_shared<const clients::timer::ThreadTimer>();
}

void Keeper::keep_launches(const std::vector<clients::machines::MachineSpec>& specs) const {
    if (launches_ == nullptr) return;
    // Declared outside the try because the handler needs it: it is both the number of launches
    // kept and the index of the one that failed. If the third of three specs fails, kept is 2,
    // specs 0 and 1 are undone and specs[2] is named.
    std::size_t kept = 0;
    try {
        for (; kept < specs.size(); ++kept) launches_->keep(specs[kept]);
    } catch (const clients::ClientError& error) {
        for (std::size_t i = 0; i < kept; ++i) launched(specs[i].name);
        throw AwsError::internal("cannot keep the launch of instance " + specs[kept].name + ": " +
                                 error.what());
    }
}

void Keeper::launched(const std::string& instance_id) const {
    if (launches_ == nullptr) return;
    try {
        launches_->done(instance_id);
    } catch (const clients::ClientError& error) {
        spdlog::warn("instance {}: {}", instance_id, error.what());
    }
}

std::vector<std::unique_lock<std::mutex>> Keeper::lock(const std::vector<std::string>& ids) const {
    std::vector<std::size_t> stripes;
    stripes.reserve(ids.size());
    for (const auto& id : ids) stripes.push_back(std::hash<std::string>{}(id) % stripes_.size());
    // In one order for every caller, so that two requests naming the same instances never wait
    // on each other.
    std::sort(stripes.begin(), stripes.end());
    // Different IDs can share a stripe, and locking a std::mutex twice in one thread is undefined.
    // unique drops adjacent equals, hence after the sort: 9, 3, 9 becomes 3, 9.
    stripes.erase(std::unique(stripes.begin(), stripes.end()), stripes.end());
    std::vector<std::unique_lock<std::mutex>> held;
    held.reserve(stripes.size());
    for (const auto stripe : stripes) held.emplace_back(stripes_[stripe]);
    return held;
}

void Keeper::keep(const std::string& instance_id, const MachineNotes& notes) const {
    if (machines_ == nullptr) return;
    const auto note = [&] {
        // Counts the sleeps, not the time spent in the calls: 30 s in steps of 250 ms is 120
        // sleeps, so up to 121 tries.
        std::chrono::milliseconds waited{0};
        while (true) {
            try {
                machines_->note(instance_id, notes);
                return;
            } catch (const clients::machines::MachineBusy&) {
                if (waited >= busy_bound) throw;
            }
            timer_->sleep(busy_step);
            waited += busy_step;
        }
    };
    // A launch makes its machine outside the instance's hold: a machine missing at the note may
    // be there by the look that follows, and then takes the note after all.
    for (bool again = true;; again = false) {
        try {
            note();
            return;
        } catch (const clients::ClientError& error) {
            bool missing = false;
            try {
                missing = machines_->info(instance_id).state == MachineState::Missing;
            } catch (const clients::ClientError&) {
                // When the look fails too, the machine counts as present, so the error reported is
                // the one from the note.
                missing = false;
            }
            if (missing) break;
            // (A machine held past the bound is not tried again.)
            if (!again || dynamic_cast<const clients::machines::MachineBusy*>(&error) != nullptr) {
                throw AwsError::internal("cannot keep the change of instance " + instance_id +
                                         " on its machine: " + error.what());
            }
        }
    }
    // No machine yet: the change goes with the launch still to make it, if one is kept.
    if (launches_ == nullptr) return;
    try {
        (void)launches_->note(instance_id, notes);
    } catch (const clients::ClientError& error) {
        throw AwsError::internal("cannot keep the change of instance " + instance_id + ": " +
                                 error.what());
    }
}

}  // namespace quoravin::services::ec2::keeper
