/*
 * Builds the parts that run instances on machines and wires them to one another. The order of
 * construction matters: the job runner, preflight, timer and keeper come first because the
 * instances and recovery are handed them. New requests and work resumed after a restart go through
 * the same runner, with copies of the same machine work.
 */
#include "services/ec2/machine_parts.hpp"

#include <algorithm>
#include <utility>

namespace quoravin::services::ec2 {

MachineParts::MachineParts(const MachineGround& ground,
                           std::shared_ptr<clients::machines::Machines> machines,
                           MachineSettings settings, invocation::InstanceProfilesHandle profiles)
    : machines_(std::move(machines)) {
    // A runner given in the settings is used as it is, and max_machine_jobs then has no effect.
    // Otherwise the pool gets at least one thread, so a setting of 0 still lets jobs run.
    if (settings.jobs != nullptr) {
        jobs_ = std::move(settings.jobs);
    } else {
        // A stopping server does not wait for the machine jobs still queued or running: what a
        // job has not settled stays as a restart finds it.
        job_pool_ = std::make_unique<background::ElasticPool>(
            background::ElasticPool::Limits{std::max<std::size_t>(settings.max_machine_jobs, 1),
                                            std::chrono::milliseconds(10'000), false});
        jobs_ = std::make_shared<background::RuntimeBackground>(*job_pool_);
    }
    preflight_ = std::make_shared<const preflight::LxdPreflight>(settings.lxc_binary,
                                                                 settings.probe_timeout, machines_);
    clients::timer::TimerHandle timer = settings.timer;
    // One timer serves the machine work, the keeper and the recovery.
    if (timer == nullptr) timer = std::make_shared<const clients::timer::ThreadTimer>();
    machine_work::MachineWork work(ground.ledger, machines_, ground.clock, timer, settings.pace);
    if (machines_ != nullptr) {
        keeper_ = std::make_shared<const keeper::Keeper>(machines_, settings.launches, timer);
    }
    // The keeper is set before the copy below, so new and resumed jobs both carry it; without
    // machines it is null.
    work.with_keeper(keeper_);
    // Copied now because the instances take work by move.
    const auto resumed_work = work;
    instances_ = std::make_unique<instances::Instances>(
        ground.ledger, ground.images, ground.account, settings.owner, preflight_, std::move(work),
        ground.ids, ground.clock, jobs_);
    instances_->with_instance_profiles(std::move(profiles));
    instances_->with_keeper(keeper_);
    console_output_ =
        std::make_unique<console_output::ConsoleOutput>(ground.ledger, machines_, ground.clock);
    // Without machines there is nothing to recover, and recovery() stays null.
    if (machines_ == nullptr) return;
    // The owner can be moved here because the instances above took their own copy.
    recovery_ = std::make_unique<recovery::Recovery>(std::move(settings.owner), ground.ledger,
                                                     machines_, ground.ids);
    recovery_->with_timer(timer);
    // The jobs that the requests a restart cut short would have run.
    recovery_->with_resume([jobs = jobs_, work = resumed_work](
                               const Region& region, const std::string& id, InstanceState state) {
        // The state picks the job: shutting_down tears down, stopping powers off, and any other
        // state powers on.
        auto job = &machine_work::MachineWork::power_on;
        if (state == InstanceState::shutting_down) job = &machine_work::MachineWork::teardown;
        if (state == InstanceState::stopping) job = &machine_work::MachineWork::power_off;
        // Everything is captured by value, since the job may run after this callback has returned
        // and its reference parameters are gone.
        jobs->submit([job, work, region, id]() { job(work, region, id); });
    });
    recovery_->with_launches(
        settings.launches, [jobs = jobs_, work = resumed_work](
                               const Region& region, const clients::machines::MachineSpec& spec) {
            jobs->submit([work, region, spec]() {
                machine_work::MachineWork::boot(work, region, spec, spec.pending_key);
            });
        });
}

void MachineParts::with_instance_profiles(invocation::InstanceProfilesHandle profiles) {
    instances_->with_instance_profiles(std::move(profiles));
}

}  // namespace quoravin::services::ec2
