// MachineWork: the host work behind the EC2 instance actions. Each job (boot, teardown, power
// on, power off, reboot) drives one instance's machine through the Machines adapter, records its
// steps in the instance's event history and settles its outcome into the ledger only while the
// instance is still in the state the job expects. Built once by the EC2 service and copied into
// every job; a copy shares every handle and holds no job state, so copies run on any threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "clients/machines.hpp"
#include "clients/timer/timer.hpp"
#include "models/ec2/events.hpp"
#include "models/ec2/instance.hpp"
#include "models/region.hpp"
#include "services/clock/clock.hpp"
#include "services/ec2/keeper.hpp"
#include "services/ec2/ledger/ledger.hpp"
#include "services/ec2/names.hpp"

namespace quoravin::services::ec2::machine_work {

using clients::machines::MachineInfo;
using clients::machines::MachineSpec;

// What a host operation gave: its value, or the text of its failure.
template <class T>
struct HostResult {
    std::optional<T> value;
    std::string failure;

    bool ok() const { return value.has_value(); }
};

// The value of a host operation that answers nothing.
struct Done {};

// The machine as the address wait last saw it and how many probes that took.
struct Addressed {
    MachineInfo info;
    std::uint32_t probes = 0;
};

// "{address} after {n} attempts", or "no IPv4 address after {n} attempts".
std::string address_after(const Addressed& addressed);
// The machine's address, or "no IPv4 address".
std::string address_of(const MachineInfo& info);

// Boot's settle rule. A launched machine makes the instance running with the address it was
// placed with (the guest shows the same one) and no state reason; a failed launch makes it
// terminated, through `failed` unless it was being terminated anyway. A terminated instance
// holds no address.
Instance booted(Instance instance, const HostResult<MachineInfo>& result, bool terminating);
// Writes `key` as root's authorized key into the running machine `name`, then clears the
// machine's pending key; throws the ClientError of either step (the key stays pending).
void install_pending_key(clients::machines::Machines& host, const std::string& name,
                         const std::string& key);
// Logs "instance {id}: {error}", sets the internal-error state reason of `error` and `target`.
Instance failed(Instance instance, InstanceState target, std::string_view error);

class MachineWork {
  public:
    struct Pace {
        std::chrono::milliseconds poll_interval{1000};
        std::uint32_t address_attempts = 60;
    };

    // A null `machines` fails every host step with "no machine host".
    MachineWork(std::shared_ptr<ledger::Ledger> ledger,
                std::shared_ptr<clients::machines::Machines> machines, clock::ClockHandle clock,
                clients::timer::TimerHandle timer, Pace pace);

    // Where a boot keeps on its new machine what was asked of the instance while it launched
    // (tags, a termination); none: nothing is kept.
    MachineWork& with_keeper(std::shared_ptr<const keeper::Keeper> keeper);

    // The jobs. Each completes with nothing; whatever it meets goes to the history, the ledger
    // and the log.
    static void boot(MachineWork work, Region region, MachineSpec spec,
                     std::optional<std::string> authorized_key);
    static void teardown(MachineWork work, Region region, std::string instance_id);
    // A start that fails on a machine the host then reports running counts as started. A
    // machine still holding a pending key (a launch cut short after its creation) gets it
    // installed once it runs.
    static void power_on(MachineWork work, Region region, std::string instance_id);
    static void power_off(MachineWork work, Region region, std::string instance_id);
    static void reboot(MachineWork work, Region region, std::string instance_id);

    // Launch, key install and address wait; the first failure ends it. The key travels in the
    // spec as the machine's pending key too, so that a crash before its install loses nothing.
    HostResult<MachineInfo> launch(const Region& region, const std::string& instance_id,
                                   const MachineSpec& spec,
                                   const std::optional<std::string>& authorized_key) const;
    // Records Started with `started`, runs the operation, records Succeeded with describe's
    // text or Failed with the failure's, and gives the operation's result.
    template <class T>
    HostResult<T> step(const Region& region, const std::string& instance_id,
                       InstanceEventStep step, std::string_view started,
                       const std::function<T()>& operation,
                       const std::function<std::string(const T&)>& describe) const;
    // Probes until the machine shows an address or the attempts are spent (not a failure);
    // throws the ClientError of a failed probe.
    Addressed addressed(std::optional<MachineInfo> known, const std::string& name) const;
    // The KeyInstall step: `install_pending_key` recorded in the instance's history.
    HostResult<Done> install_key(const Region& region, const std::string& instance_id,
                                 const std::string& key) const;
    // The Cleanup step after a failed launch.
    void discard(const Region& region, const std::string& instance_id,
                 const std::string& name) const;
    // The instance's state now; none when the region or the instance is not in the ledger. (The
    // jobs decide by what settle finds, under the ledger's lock, never by an earlier look.)
    std::optional<InstanceState> state_of(const Region& region,
                                          const std::string& instance_id) const;
    // Applies `rule` when the instance is in `expected`, then records Settled and publishes the
    // outcome; changes nothing otherwise. Gives the state the instance was found in, none
    // (after a warning) when it had vanished.
    std::optional<InstanceState> settle(const Region& region, const std::string& instance_id,
                                        InstanceState expected, std::string_view operation,
                                        bool succeeded,
                                        const std::function<Instance(Instance)>& rule) const;
    void record(const Region& region, const std::string& instance_id, InstanceEventStep step,
                InstanceEventStatus status, std::string_view detail) const;

    const Pace& pace() const { return pace_; }

  private:
    clients::machines::Machines& host() const;
    // Boot's or power-on's settle found the instance being terminated: the machine goes.
    void teardown_after(const Region& region, const std::string& instance_id) const;
    // Once the launch made the machine: the tags and termination that requests set while it
    // launched (and could not note on a machine not yet there) are noted on it.
    void keep_asked(const Region& region, const MachineSpec& spec) const;

    std::shared_ptr<ledger::Ledger> ledger_;
    std::shared_ptr<clients::machines::Machines> machines_;
    clock::ClockHandle clock_;
    clients::timer::TimerHandle timer_;
    Pace pace_;
    std::shared_ptr<const keeper::Keeper> keeper_;
};

template <class T>
HostResult<T> MachineWork::step(const Region& region, const std::string& instance_id,
                                InstanceEventStep step, std::string_view started,
                                const std::function<T()>& operation,
                                const std::function<std::string(const T&)>& describe) const {
    record(region, instance_id, step, InstanceEventStatus::started, started);
    HostResult<T> result;
    try {
        result.value.emplace(operation());
    } catch (const std::exception& error) {
        result.failure = error.what();
        if (result.failure.empty()) result.failure = "host operation failed";
    }
    if (result.ok()) {
        record(region, instance_id, step, InstanceEventStatus::succeeded, describe(*result.value));
    } else {
        record(region, instance_id, step, InstanceEventStatus::failed, result.failure);
    }
    return result;
}

}  // namespace quoravin::services::ec2::machine_work
