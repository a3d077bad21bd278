#include "services/ec2/ec2.hpp"

#include <algorithm>
#include <utility>

namespace quoravin::services::ec2 {

Ec2::Ec2(std::string account, RegionCatalog regions, std::map<std::string, std::string> images,
         ids::IdSourceHandle ids, clock::ClockHandle clock)
    : account_(std::move(account)),
      ids_(std::move(ids)),
      clock_(std::move(clock)),
      ledger_(std::make_shared<ledger::Ledger>()),
      locations_(std::move(regions)),
      images_(std::move(images), "x86_64"),
      tags_(ledger_),
      vpcs_(ledger_, ids_),
      subnets_(ledger_, ids_),
      network_acls_(ledger_, ids_),
      gateways_(ledger_, ids_),
      route_tables_(ledger_, ids_),
      security_groups_(ledger_, ids_),
      key_pairs_(ledger_, ids_, clock_),
      machine_images_(images_, account_) {
    build_machine_parts({});
}

void Ec2::build_machine_parts(MachineSettings settings) {
    // Parts that hold the old runner go before it, and it before its pool.
    instances_.reset();
    jobs_.reset();
    if (settings.jobs != nullptr) {
        jobs_ = std::move(settings.jobs);
    } else {
        // A stopping server does not wait for the machine jobs still queued or running: what a
        // job has not settled stays as a restart finds it.
        job_pool_ = std::make_unique<background::ElasticPool>(background::ElasticPool::Limits{
            std::max<std::size_t>(settings.max_machine_jobs, 1), std::chrono::milliseconds(10'000),
            false});
        jobs_ = std::make_shared<background::RuntimeBackground>(*job_pool_);
    }
    preflight_ = std::make_shared<const preflight::LxdPreflight>(settings.lxc_binary,
                                                                 settings.probe_timeout, machines_);
    clients::timer::TimerHandle timer = settings.timer;
    if (timer == nullptr) timer = std::make_shared<const clients::timer::ThreadTimer>();
    machine_work::MachineWork work(ledger_, machines_, clock_, timer, settings.pace);
    std::shared_ptr<const keeper::Keeper> keeper;
    if (machines_ != nullptr) {
        keeper = std::make_shared<const keeper::Keeper>(machines_, settings.launches, timer);
    }
    work.with_keeper(keeper);
    tags_.with_keeper(keeper);
    const auto resumed_work = work;
    instances_ = std::make_unique<instances::Instances>(ledger_, images_, account_,
                                                        settings.owner, preflight_,
                                                        std::move(work), ids_, clock_, jobs_);
    instances_->with_instance_profiles(profiles_);
    instances_->with_keeper(keeper);
    console_output_ = std::make_unique<console_output::ConsoleOutput>(ledger_, machines_, clock_);
    recovery_.reset();
    if (machines_ != nullptr) {
        recovery_ = std::make_unique<recovery::Recovery>(std::move(settings.owner), ledger_,
                                                         machines_, ids_);
        recovery_->with_timer(timer);
        // The jobs that the requests a restart cut short would have run.
        recovery_->with_resume([jobs = jobs_, work = resumed_work](const Region& region,
                                                                   const std::string& id,
                                                                   InstanceState state) {
            auto job = &machine_work::MachineWork::power_on;
            if (state == InstanceState::shutting_down) job = &machine_work::MachineWork::teardown;
            if (state == InstanceState::stopping) job = &machine_work::MachineWork::power_off;
            jobs->submit([job, work, region, id]() { job(work, region, id); });
        });
        recovery_->with_launches(settings.launches, [jobs = jobs_, work = resumed_work](
                                                        const Region& region, const clients::machines::MachineSpec& spec) {
            jobs->submit([work, region, spec]() {
                machine_work::MachineWork::boot(work, region, spec, spec.pending_key);
            });
        });
    }
}

Ec2& Ec2::with_observability(std::shared_ptr<const observability::Observability> observer) {
    ledger_->observe(std::move(observer));
    return *this;
}

Ec2& Ec2::with_instance_profiles(invocation::InstanceProfilesHandle profiles) {
    profiles_ = std::move(profiles);
    instances_->with_instance_profiles(profiles_);
    return *this;
}

Ec2& Ec2::with_machines(std::shared_ptr<clients::machines::Machines> machines,
                        MachineSettings settings) {
    machines_ = std::move(machines);
    build_machine_parts(std::move(settings));
    return *this;
}

Ec2& Ec2::with_terminals(std::shared_ptr<clients::terminals::Terminals> terminals) {
    consoles_ = std::make_shared<const consoles::Consoles>(ledger_, std::move(terminals));
    return *this;
}

Ec2& Ec2::with_ssh_keys(clients::ssh_keys::SshKeysHandle keys) {
    key_pairs_ = key_pairs::KeyPairs(ledger_, ids_, clock_, std::move(keys));
    return *this;
}

}  // namespace quoravin::services::ec2
