// Keeper: puts what an acknowledged instance change must outlive the server by (the state asked
// for, the tags as set) on the instance's machine before the change is answered, since the
// ledger is kept in memory and a restarted server rebuilds it from the machines. The changes of
// one instance and their keeping run one at a time (`holding`), so its machine ends with the
// notes of its last change. A launch is answered before its machine exists: it is kept in the
// launch journal instead until its machine holds its record. Built by Ec2 with the machines;
// safe to share between threads.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/launches/launch_journal.hpp"
#include "clients/machines.hpp"
#include "clients/timer/timer.hpp"
#include "services/ec2/names.hpp"

namespace quoravin::services::ec2::keeper {

using clients::machines::MachineNotes;

// The state note of an instance that a request moved to `state`: "running" for pending or
// running, "stopped" for stopping or stopped, "terminated" for shutting-down or terminated.
std::string requested_state(InstanceState state);
// What a restarted server makes of a machine with the note `requested` that the host reports
// running or not: shutting-down (to be torn down) for "terminated", stopping (to be stopped) for
// "stopped" on a running machine, pending (to be started) for "running" on a stopped one, none
// (as the machine is) otherwise.
std::optional<InstanceState> resumed_state(const std::optional<std::string>& requested,
                                           bool machine_running);

class Keeper {
  public:
    // How long a note waits for a machine held by another operation (a reboot, a stop), in steps
    // of `busy_step`: within a call's usual bound.
    static constexpr std::chrono::seconds busy_bound{30};
    static constexpr std::chrono::milliseconds busy_step{250};

    // No journal: launches are not kept. No timer: the thread's own sleep.
    explicit Keeper(std::shared_ptr<clients::machines::Machines> machines,
                    std::shared_ptr<const clients::launches::LaunchJournal> launches = nullptr,
                    clients::timer::TimerHandle timer = nullptr);
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    // Runs `work` while no other change of these instances is changed or kept.
    template <class Work>
    auto holding(const std::vector<std::string>& instance_ids, Work&& work) const {
        const auto held = lock(instance_ids);
        return work();
    }
    // Keeps `notes` on the instance's machine, waiting (at most `busy_bound`) while another
    // operation holds it. A machine the host does not list is no failure: its launch is still to
    // come (the notes go with the launch kept in the journal, and the boot puts what was asked
    // on the machine once made), or it was deleted by hand. Any other failure throws
    // "InternalFailure" naming the instance.
    void keep(const std::string& instance_id, const MachineNotes& notes) const;
    // Keeps each launch of `specs` before RunInstances answers; when one cannot be, those kept
    // are forgotten again and "InternalFailure" naming the instance is thrown.
    void keep_launches(const std::vector<clients::machines::MachineSpec>& specs) const;
    // The launch of `instance_id` needs its record no longer: its machine holds it, or the launch
    // failed. A failure is logged (the next start drops a record whose machine exists).
    void launched(const std::string& instance_id) const;
    const std::shared_ptr<const clients::launches::LaunchJournal>& launches() const {
        return launches_;
    }

  private:
    std::vector<std::unique_lock<std::mutex>> lock(const std::vector<std::string>& ids) const;

    std::shared_ptr<clients::machines::Machines> machines_;
    std::shared_ptr<const clients::launches::LaunchJournal> launches_;
    clients::timer::TimerHandle timer_;
    mutable std::array<std::mutex, 64> stripes_;
};

}  // namespace quoravin::services::ec2::keeper
