// Keeper: puts what an acknowledged instance change must outlive the server by (the state asked
// for, the tags as set) on the instance's machine before the change is answered, since the
// ledger is kept in memory and a restarted server rebuilds it from the machines. The changes of
// one instance and their keeping run one at a time (`holding`), so its machine ends with the
// notes of its last change. Built by Ec2 with the machines; safe to share between threads.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/machines.hpp"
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
    explicit Keeper(std::shared_ptr<clients::machines::Machines> machines);
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    // Runs `work` while no other change of these instances is changed or kept.
    template <class Work>
    auto holding(const std::vector<std::string>& instance_ids, Work&& work) const {
        const auto held = lock(instance_ids);
        return work();
    }
    // Keeps `notes` on the instance's machine. A machine the host does not list (its launch is
    // still to come, and the boot keeps what was asked meanwhile; or it was deleted by hand) is
    // no failure; any other failure throws "InternalFailure" naming the instance.
    void keep(const std::string& instance_id, const MachineNotes& notes) const;

  private:
    std::vector<std::unique_lock<std::mutex>> lock(const std::vector<std::string>& ids) const;

    std::shared_ptr<clients::machines::Machines> machines_;
    mutable std::array<std::mutex, 64> stripes_;
};

}  // namespace quoravin::services::ec2::keeper
