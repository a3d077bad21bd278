/*
 * Carries out the host side of launching, starting, stopping, rebooting and terminating an
 * instance, then brings the instance's ledger state in line with what the host did. Each job wraps
 * its host calls in `step`, which turns exceptions into a HostResult and writes history events,
 * and then usually hands a rule to `settle`, which applies it inside one ledger update if the
 * instance is still in the expected state. The state that `settle` returns decides what follows:
 * boot and power_on go on to a teardown when they find the instance shutting down. Jobs take their
 * arguments by value, so they depend on nothing the caller keeps.
 */
#include "services/ec2/machine_work.hpp"

#include <spdlog/spdlog.h>

#include <utility>

#include "clients/client_error.hpp"
#include "models/ec2/text.hpp"
#include "models/error.hpp"
#include "services/ec2/errors.hpp"
#include "services/ec2/names.hpp"

namespace quoravin::services::ec2::machine_work {

using clients::machines::GuestFile;
using clients::machines::MachineState;
using models::ec2::instance::state_name;

namespace {

// Serves both as the path written in the guest and as the detail of the KeyInstall Started event.
constexpr std::string_view authorized_keys = "/root/.ssh/authorized_keys";

// Gives, for example, "RunInstances: pending -> running". Both states may be the same: a teardown
// that could not delete gives "TerminateInstances: shutting-down -> shutting-down".
std::string settled_detail(std::string_view operation, InstanceState from, InstanceState to) {
    std::string detail(operation);
    detail += ": ";
    detail += state_name(from);
    detail += " -> ";
    detail += state_name(to);
    return detail;
}

// The teardown's rule: terminated and without an address when the machine is gone.
std::function<Instance(Instance)> torn_down(bool gone, std::string failure) {
    // The captures are by value because the returned function outlives this call's parameters.
    return [gone, failure = std::move(failure)](Instance instance) {
        // The machine may still exist, so the instance keeps its address as well as its
        // shutting-down state; `failed` drops an address only for terminated.
        if (!gone) return failed(std::move(instance), InstanceState::shutting_down, failure);
        instance.state = InstanceState::terminated;
        instance.private_ip_address.reset();
        return instance;
    };
}

// Whether the host reports the machine running; a failed look says no.
bool running_now(clients::machines::Machines& host, const std::string& name) {
    try {
        return host.info(name).state == MachineState::Running;
    } catch (const clients::ClientError&) {
        // Answering no makes power_on rethrow the start's own error, which says more than the
        // error of this look.
        return false;
    }
}

}  // namespace

void install_pending_key(clients::machines::Machines& host, const std::string& name,
                         const std::string& key) {
    // The write comes first: clearing the pending key before it would lose the key if the write
    // then failed.
    host.write_file(name, GuestFile{std::string(authorized_keys), key + "\n", "600"});
    host.key_installed(name);
}

std::string address_after(const Addressed& addressed) {
    const std::string n = std::to_string(addressed.probes);
    if (addressed.info.address) return *addressed.info.address + " after " + n + " attempts";
    return "no IPv4 address after " + n + " attempts";
}

std::string address_of(const MachineInfo& info) {
    return info.address ? *info.address : std::string("no IPv4 address");
}

Instance failed(Instance instance, InstanceState target, std::string_view error) {
    spdlog::warn("instance {}: {}", instance.id, error);
    instance.state_reason = StateReason::internal(error);
    instance.state = target;
    // An instance that ends stopped, running or shutting down keeps its address, since its machine
    // may still use it.
    if (target == InstanceState::terminated) instance.private_ip_address.reset();
    return instance;
}

// The result is looked at before `terminating`, so a launch that succeeded gives running whatever
// the flag says. Boot passes true only after a failed launch.
Instance booted(Instance instance, const HostResult<MachineInfo>& result, bool terminating) {
    if (result.ok()) {
        // The address placed at launch stays: the guest shows that one, and a guest slower
        // than the wait must not lose it.
        instance.state = InstanceState::running;
        instance.state_reason.reset();
        return instance;
    }
    // The state reason is left alone here, so the instance goes on showing why it was being
    // terminated and not the launch failure.
    if (terminating) {
        instance.state = InstanceState::terminated;
        instance.private_ip_address.reset();
        return instance;
    }
    return failed(std::move(instance), InstanceState::terminated, result.failure);
}

MachineWork::MachineWork(std::shared_ptr<ledger::Ledger> ledger,
                         std::shared_ptr<clients::machines::Machines> machines,
                         clock::ClockHandle clock, clients::timer::TimerHandle timer, Pace pace)
    : ledger_(std::move(ledger)),
      machines_(std::move(machines)),
      clock_(std::move(clock)),
      timer_(std::move(timer)),
      pace_(pace) {}

// Call this before jobs are handed out: each job works on its own copy, and a copy made earlier
// keeps the keeper it had.
MachineWork& MachineWork::with_keeper(std::shared_ptr<const keeper::Keeper> keeper) {
    keeper_ = std::move(keeper);
    return *this;
}

// Compares the instance in the ledger with the record its machine was launched with, and notes on
// the machine just the differences. Boot calls it after a successful launch, before it drops the
// journal entry and settles.
void MachineWork::keep_asked(const Region& region, const MachineSpec& spec) const {
    if (!keeper_) return;
    const std::string& id = spec.name;
    std::vector<Tag> launched;
    try {
        launched = InstanceRecord::parse(spec.record).instance.tags;
    } catch (const RecordError&) {
        // Every record the launch wrote reads; without one the ledger's tags are noted.
    }
    // The ledger read and the write of the notes sit in the same hold of this id, so the notes say
    // what the ledger said during that hold.
    keeper_->holding({id}, [&] {
        clients::machines::MachineNotes notes;
        ledger_->read(region, [&](const ledger::Ec2State& state) {
            const auto* found = state.instances.find(id);
            // A vanished instance leaves the notes empty, and the check after the read then
            // returns without writing.
            if (found == nullptr) return;
            // Tags are compared as vectors, so the same tags in another order count as changed and
            // are noted too.
            if ((*found)->tags != launched) notes.tags = models::ec2::record::serialized_tags((*found)->tags);
            if ((*found)->state == InstanceState::shutting_down) notes.requested_state = "terminated";
        });
        if (!notes.tags && !notes.requested_state) return;
        try {
            keeper_->keep(id, notes);
        } catch (const AwsError& error) {
            // Notes that cannot be kept are logged and no more; boot still goes on to settle the
            // instance.
            spdlog::warn("instance {}: {}", id, error.message);
        }
    });
}

clients::machines::Machines& MachineWork::host() const {
    // Throwing a ClientError lets `step` record a missing host like any other failed host
    // operation.
    if (machines_ == nullptr) throw clients::ClientError("no machine host");
    return *machines_;
}

void MachineWork::record(const Region& region, const std::string& instance_id,
                         InstanceEventStep step, InstanceEventStatus status,
                         std::string_view detail) const {
    models::ec2::events::InstanceEvent event;
    // Failure texts come from the host and may have any length, so the detail is capped before it
    // is stored.
    event.detail = models::ec2::text::CappedText(detail, models::ec2::text::event_detail_cap).take();
    event.time = clock_->now();
    event.status = status;
    event.step = step;
    ledger_->record_event(region, instance_id, std::move(event));
}

// A known machine that has an address returns at once, with no host call. Without a known machine
// the first look is not counted as a probe: with 60 attempts and no address, that makes 61 looks
// and 60 sleeps.
Addressed MachineWork::addressed(std::optional<MachineInfo> known, const std::string& name) const {
    Addressed seen{known ? std::move(*known) : host().info(name), 0};
    while (!seen.info.address && seen.probes < pace_.address_attempts) {
        // The sleep comes before the look because the previous look has just shown no address.
        timer_->sleep(pace_.poll_interval);
        seen.info = host().info(name);
        ++seen.probes;
    }
    return seen;
}

HostResult<MachineInfo> MachineWork::launch(const Region& region, const std::string& instance_id,
                                            const MachineSpec& spec,
                                            const std::optional<std::string>& authorized_key) const {
    // The lambdas here may capture by reference, since `step` runs them before it returns.
    auto launched = step<MachineInfo>(
        region, instance_id, InstanceEventStep::machine_launch, "image " + spec.image,
        [&] { return host().launch(spec); },
        [](const MachineInfo& info) {
            return info.ssh ? "launched, ssh " + *info.ssh : std::string("launched");
        });
    if (!launched.ok()) return launched;
    if (authorized_key) {
        // A failed install fails the whole launch although the machine exists; boot then removes
        // that machine through `discard`.
        auto installed = install_key(region, instance_id, *authorized_key);
        if (!installed.ok()) return {std::nullopt, installed.failure};
    }
    auto waited = step<Addressed>(
        region, instance_id, InstanceEventStep::address_wait, "",
        [&] { return addressed(launched.value, spec.name); },
        [](const Addressed& a) { return address_after(a); });
    // A probe that threw leads here. Running out of attempts does not: the step succeeds, and boot
    // settles the instance running.
    if (!waited.ok()) return {std::nullopt, waited.failure};
    return {std::move(waited.value->info), {}};
}

HostResult<Done> MachineWork::install_key(const Region& region, const std::string& instance_id,
                                          const std::string& key) const {
    // The instance id is passed as the machine's name, as boot takes the id from the spec's name.
    // `host()` is called inside the operation so that its exception is recorded too.
    return step<Done>(
        region, instance_id, InstanceEventStep::key_install, authorized_keys,
        [&] {
            install_pending_key(host(), instance_id, key);
            return Done{};
        },
        [](const Done&) { return std::string("installed"); });
}

// Runs after every failed launch in boot, even one that failed before there was a machine. A
// failed removal is recorded and logged but does not change how boot settles.
void MachineWork::discard(const Region& region, const std::string& instance_id,
                          const std::string& name) const {
    auto removed = step<Done>(
        region, instance_id, InstanceEventStep::cleanup, "",
        [&] {
            host().remove(name);
            return Done{};
        },
        [](const Done&) { return std::string("deleted"); });
    if (!removed.ok()) spdlog::warn("cleanup of failed launch {}: {}", name, removed.failure);
}

std::optional<InstanceState> MachineWork::state_of(const Region& region,
                                                   const std::string& instance_id) const {
    // The state is copied out inside the read because `found` points into the ledger's own data.
    return ledger_->read(region, [&](const ledger::Ec2State& state) -> std::optional<InstanceState> {
        const auto* found = state.instances.find(instance_id);
        if (found == nullptr) return std::nullopt;
        return (*found)->state;
    });
}

std::optional<InstanceState> MachineWork::settle(const Region& region,
                                                 const std::string& instance_id,
                                                 InstanceState expected, std::string_view operation,
                                                 bool succeeded,
                                                 const std::function<Instance(Instance)>& rule) const {
    // `state` is what the instance was in on arrival; `moved_to` is set only when the rule was
    // applied.
    struct Found {
        InstanceState state;
        std::optional<InstanceState> moved_to;
    };
    std::optional<Found> found;
    try {
        found = ledger_->update(region, [&](ledger::Editor& editor) -> Found {
            const Instance* current = editor.find<Instance>(instance_id);
            // Thrown to leave the update without an edit; the catch below turns it into an empty
            // result.
            if (current == nullptr) throw errors::instance_not_found(instance_id);
            if (current->state != expected) return {current->state, std::nullopt};
            // The rule works on a copy, so one that throws leaves the stored instance as it was.
            Instance next = rule(*current);
            // Has to be read before `next` is moved into the ledger.
            const InstanceState to = next.state;
            editor.edit<Instance>(instance_id) = std::move(next);
            return {expected, to};
        });
    } catch (const AwsError& error) {
        spdlog::warn("Instance vanished before settling code={} instance_id={}", error.code,
                     instance_id);
        return std::nullopt;
    }
    // A rule that returns the same state still counts as a move, so a teardown that failed gets
    // its Settled event and its outcome. Both calls go back into the ledger, which is why they
    // follow the update and are not part of its callback.
    if (found->moved_to) {
        record(region, instance_id, InstanceEventStep::settled,
               succeeded ? InstanceEventStatus::succeeded : InstanceEventStatus::failed,
               settled_detail(operation, expected, *found->moved_to));
        ledger_->operation_outcome(region, instance_id, std::string(operation), succeeded);
    }
    // This is the state before the rule ran: a caller that gets something other than its
    // `expected` knows that its rule was not applied.
    return found->state;
}

void MachineWork::teardown_after(const Region& region, const std::string& instance_id) const {
    teardown(*this, region, instance_id);
}

void MachineWork::boot(MachineWork work, Region region, MachineSpec spec,
                       std::optional<std::string> authorized_key) {
    const std::string id = spec.name;
    const auto result = work.launch(region, id, spec, authorized_key);
    if (!result.ok()) {
        // The removal is tried before the settle below, because settling to terminated releases
        // the address the machine was given.
        work.discard(region, id, spec.name);
    } else {
        work.keep_asked(region, spec);
    }
    // The machine holds the record now, or the launch is over: its journal entry has served.
    if (work.keeper_) work.keeper_->holding({id}, [&] { work.keeper_->launched(id); });
    // The settle itself tells whether the instance was terminated meanwhile, under the same
    // lock that would move it: no terminate can slip in between a look and the settle.
    const auto found = work.settle(region, id, InstanceState::pending, "RunInstances", result.ok(),
                                   [&](Instance instance) {
                                       return booted(std::move(instance), result, false);
                                   });
    // Pending means the rule was applied. An empty result, from a vanished instance, also compares
    // unequal and ends the job here.
    if (found != InstanceState::shutting_down) return;
    if (result.ok()) {
        // The machine exists, so the termination is finished by a full teardown, which settles as
        // TerminateInstances.
        teardown(std::move(work), std::move(region), id);
        return;
    }
    // `discard` has already run, so only the state is left: this records "RunInstances:
    // shutting-down -> terminated" and publishes a RunInstances failure.
    work.settle(region, id, InstanceState::shutting_down, "RunInstances", false,
                [&](Instance instance) { return booted(std::move(instance), result, true); });
}

void MachineWork::teardown(MachineWork work, Region region, std::string instance_id) {
    auto deleted = work.step<Done>(
        region, instance_id, InstanceEventStep::remove, "",
        [&] {
            // Only MachineBusy is retried; any other exception ends the step at once. With 60
            // attempts a machine that stays busy is refused 60 times with 59 waits between,
            // because the last refusal is rethrown before the sleep.
            for (std::uint32_t attempt = 1;; ++attempt) {
                try {
                    work.host().remove(instance_id);
                    return Done{};
                } catch (const clients::machines::MachineBusy&) {
                    // Another operation holds the machine (a delete or stop that a killed server
                    // left running): once it ends the machine may be gone, or deletable.
                    if (attempt >= work.pace_.address_attempts) throw;
                }
                work.timer_->sleep(work.pace_.poll_interval);
                // A machine that vanished during the wait counts as deleted; another remove would
                // fail on it.
                if (work.host().info(instance_id).state == MachineState::Missing) return Done{};
            }
        },
        [](const Done&) { return std::string("deleted"); });
    bool gone = deleted.ok();
    if (!gone) {
        // A machine deleted by hand is as gone as one this job deleted.
        try {
            gone = work.host().info(instance_id).state == MachineState::Missing;
        } catch (const std::exception&) {
            // When even the look fails, the machine is taken to exist, so the instance stays
            // shutting down and is not reported terminated.
            gone = false;
        }
    }
    // Success follows `gone`, not the Delete step, so a failed Delete can be followed by a Settled
    // Succeeded.
    work.settle(region, instance_id, InstanceState::shutting_down, "TerminateInstances", gone,
                torn_down(gone, deleted.failure));
}

void MachineWork::power_on(MachineWork work, Region region, std::string instance_id) {
    const auto started = work.step<MachineInfo>(
        region, instance_id, InstanceEventStep::start, "",
        [&] {
            try {
                work.host().start(instance_id);
            } catch (const clients::ClientError&) {
                // A machine that already runs has been started: one whose launch was still under
                // way when this server last stopped is adopted stopped and starts by itself.
                if (!running_now(work.host(), instance_id)) throw;
            }
            // Passing no known machine forces a fresh look, which also brings the pending key
            // checked below.
            return work.addressed(std::nullopt, instance_id).info;
        },
        [](const MachineInfo& info) { return address_of(info); });
    // A failed install leaves the key pending, for the next start; the instance runs meanwhile.
    if (started.ok() && started.value->pending_key) {
        (void)work.install_key(region, instance_id, *started.value->pending_key);
    }
    const std::string failure = started.failure;
    const bool ok = started.ok();
    const auto found = work.settle(region, instance_id, InstanceState::pending, "StartInstances", ok,
                                   [ok, failure](Instance instance) {
                                       if (!ok) return failed(std::move(instance), InstanceState::stopped, failure);
                                       // The instance keeps the address it was placed with.
                                       instance.state = InstanceState::running;
                                       // Clears the reason left by the earlier stop or by a failed
                                       // start.
                                       instance.state_reason.reset();
                                       return instance;
                                   });
    // A terminate that met the instance while pending queued no teardown of its own, so this job
    // has to do it.
    if (found == InstanceState::shutting_down) work.teardown_after(region, instance_id);
}

void MachineWork::power_off(MachineWork work, Region region, std::string instance_id) {
    const auto stopped = work.step<Done>(
        region, instance_id, InstanceEventStep::stop, "",
        [&] {
            work.host().stop(instance_id);
            return Done{};
        },
        [](const Done&) { return std::string("stopped"); });
    const std::string failure = stopped.failure;
    const bool ok = stopped.ok();
    work.settle(region, instance_id, InstanceState::stopping, "StopInstances", ok,
                [ok, failure](Instance instance) {
                    // A failed stop puts the instance back to running, with the failure as its
                    // reason.
                    if (!ok) return failed(std::move(instance), InstanceState::running, failure);
                    // The state reason is not touched, so a stop that was asked for keeps the
                    // reason set before this job ran.
                    instance.state = InstanceState::stopped;
                    return instance;
                });
}

void MachineWork::reboot(MachineWork work, Region region, std::string instance_id) {
    // Tells the two failures apart: a failed stop leaves the instance's state alone, a failed
    // start after it means the machine is down.
    bool stopped = false;
    const auto restarted = work.step<Done>(
        region, instance_id, InstanceEventStep::reboot, "",
        [&] {
            work.host().stop(instance_id);
            stopped = true;
            work.host().start(instance_id);
            return Done{};
        },
        [](const Done&) { return std::string("restarted"); });
    if (restarted.ok()) {
        // A reboot that works changes no state, so the outcome is published directly and no
        // Settled event is written.
        work.ledger_->operation_outcome(region, instance_id, "RebootInstances", true);
        return;
    }
    spdlog::warn("EC2 reboot failed instance_id={}", instance_id);
    if (!stopped) {
        work.ledger_->operation_outcome(region, instance_id, "RebootInstances", false);
        return;
    }
    // Stopped and not started again: the instance shows what the machine is.
    const std::string failure = restarted.failure;
    // Applies only while the instance is still running in the ledger; if a terminate moved it
    // meanwhile, this changes and publishes nothing.
    work.settle(region, instance_id, InstanceState::running, "RebootInstances", false,
                [failure](Instance instance) {
                    return failed(std::move(instance), InstanceState::stopped, failure);
                });
}

}  // namespace quoravin::services::ec2::machine_work
