// MachineParts: the EC2 parts that run instances on the host's machines — the pool and runner of
// the machine jobs, the preflight, the instances, their console output and the recovery of this
// owner's machines after a start. The service (`Ec2`, ec2.hpp) builds them anew whenever it is
// given machines and owns them; callers reach them through it. Immutable once built; safe to
// share between threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "clients/launches/launch_journal.hpp"
#include "clients/machines.hpp"
#include "clients/timer/timer.hpp"
#include "models/ec2/catalog.hpp"
#include "services/background/background.hpp"
#include "services/background/elastic_pool.hpp"
#include "services/clock/clock.hpp"
#include "services/ec2/console_output.hpp"
#include "services/ec2/instances.hpp"
#include "services/ec2/keeper.hpp"
#include "services/ec2/ledger/ledger.hpp"
#include "services/ec2/machine_work.hpp"
#include "services/ec2/preflight.hpp"
#include "services/ec2/recovery.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/instance_profiles.hpp"

namespace quoravin::services::ec2 {

// How instances reach the host: the lxc client's path (named in the preflight's refusal), the
// preflight's limit, the owner label written on every machine, how many machine jobs run at
// once (the rest queue in order), the timer of the address waits and the pace of those waits.
struct MachineSettings {
    std::string lxc_binary = "lxc";
    std::chrono::milliseconds probe_timeout{5000};
    clients::machines::MachineOwner owner{std::string()};
    std::size_t max_machine_jobs = 8;
    clients::timer::TimerHandle timer;  // null: the thread's own sleep
    machine_work::MachineWork::Pace pace;
    background::BackgroundHandle jobs;  // null: a pool of their own of max_machine_jobs threads
    // The journal of answered launches whose machine may not exist yet; null: none kept.
    std::shared_ptr<const clients::launches::LaunchJournal> launches;
};

// What the machine parts are built over: the service's ledger, catalogs and sources.
struct MachineGround {
    std::shared_ptr<ledger::Ledger> ledger;
    const models::ec2::catalog::ImageCatalog& images;
    const std::string& account;
    ids::IdSourceHandle ids;
    clock::ClockHandle clock;
};

class MachineParts {
  public:
    // Over `machines` (null: none, and the preflight refuses every launch and start); the jobs
    // run on the settings' runner or on a pool of their own.
    MachineParts(const MachineGround& ground, std::shared_ptr<clients::machines::Machines> machines,
                 MachineSettings settings, invocation::InstanceProfilesHandle profiles);
    MachineParts(const MachineParts&) = delete;
    MachineParts& operator=(const MachineParts&) = delete;

    // The resolver of the instance profiles named at launch, replacing any earlier one.
    void with_instance_profiles(invocation::InstanceProfilesHandle profiles);

    const std::shared_ptr<clients::machines::Machines>& machines() const { return machines_; }
    const instances::Instances& instances() const { return *instances_; }
    const preflight::LxdPreflight& preflight() const { return *preflight_; }
    const console_output::ConsoleOutput& console_output() const { return *console_output_; }
    // The adoption of this owner's machines after a start; null without machines.
    const recovery::Recovery* recovery() const { return recovery_.get(); }
    // What watches the machines (null without them): the tags follow it too.
    const std::shared_ptr<const keeper::Keeper>& keeper() const { return keeper_; }

  private:
    std::shared_ptr<clients::machines::Machines> machines_;
    // The pool outlives the runner on it, which outlives the parts that submit to it.
    std::unique_ptr<background::ElasticPool> job_pool_;
    background::BackgroundHandle jobs_;
    std::shared_ptr<const preflight::LxdPreflight> preflight_;
    std::shared_ptr<const keeper::Keeper> keeper_;
    std::unique_ptr<instances::Instances> instances_;
    std::unique_ptr<console_output::ConsoleOutput> console_output_;
    std::unique_ptr<recovery::Recovery> recovery_;
};

}  // namespace quoravin::services::ec2
