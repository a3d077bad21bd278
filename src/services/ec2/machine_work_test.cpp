/*
 * Drives the machine jobs through a fake host and a job queue that runs when a test calls
 * `run_all`, so a test can change the host or the instance between a request and its job. The
 * tests then compare the instance's event history, its ledger state and the published outcomes.
 * Preflight and console output are checked against the same fake host. The last two tests use real
 * threads, with a gate or a condition variable in place of sleeps, to check how many jobs run at
 * once and what a destroyed pool does.
 */
#include "services/ec2/machine_work.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "test_support/ec2_components.hpp"
#include "test_support/error_of.hpp"
#include "services/ec2/console_output.hpp"
#include "services/ec2/ec2.hpp"
#include "services/ec2/names.hpp"
#include "services/ec2/preflight.hpp"
#include "test_support/ec2_instances.hpp"

namespace quoravin::services::ec2::machine_work {
namespace {

using S = InstanceState;
using Lines = std::vector<std::string>;

const std::string accepted =
    "Accepted Succeeded ami-0debian12 (quoravin/debian-12), t3.micro: 2 vCPU, 1024 MiB";

struct Ec2MachineJobs : ::testing::Test {
    // Subscribes before any launch, so the outcomes of the first job are seen too.
    Ec2MachineJobs() { w.ledger->observe(events.hub); }

    // Returns with the boot job still queued: the instance stays pending until `run_all`. A key
    // adds the two KeyInstall lines to its history.
    std::string launch(bool with_key = true) {
        auto r = w.request();
        if (with_key) r.key_name = "k1";
        return w.launch(r).instances[0].id;
    }
    // The operations and outcomes published since the last look.
    std::vector<std::string> outcomes() {
        std::vector<std::string> out;
        for (const auto& e : events.take()) {
            // Events of other types are taken as well but left out of the result, so a later call
            // does not see them either.
            if (e[1] == "Instance Operation Completed") {
                out.push_back(e[3]["operation"].get<std::string>() + " " + e[3]["outcome"].get<std::string>());
            }
        }
        return out;
    }

    t::InstanceWorld w;
    t::Ec2Events events;
};

// Each row: what the host does, whether the instance is terminated while it launches, then
// the events after Accepted, the final state, its reason and its address.
TEST_F(Ec2MachineJobs, BootEventsRowByRow) {
    // `terminate_first` terminates the instance before its boot job has begun, while a row's
    // `on_launch` hook does it in the middle of the launch. Both must end in the same events.
    struct Row {
        std::string name;
        bool key = true;
        std::function<void(test_support::FakeMachines&)> host;
        bool terminate_first = false;
        Lines events;
        S state;
        // Compared with the reason's code when that begins with "Client" and with its message
        // otherwise; none means the instance must have no reason.
        std::optional<std::string> reason;
        bool address;
        std::vector<std::string> outcomes;
    };
    const std::vector<Row> rows = {
        {"success with a key", true, [](auto&) {}, false,
         {"MachineLaunch Started image quoravin/debian-12", "MachineLaunch Succeeded launched",
          "KeyInstall Started /root/.ssh/authorized_keys", "KeyInstall Succeeded installed",
          "AddressWait Started", "AddressWait Succeeded 10.0.1.4 after 0 attempts",
          "Settled Succeeded RunInstances: pending -> running"},
         S::running, std::nullopt, true, {"RunInstances success"}},
        {"success without a key", false, [](auto&) {}, false,
         {"MachineLaunch Started image quoravin/debian-12", "MachineLaunch Succeeded launched",
          "AddressWait Started", "AddressWait Succeeded 10.0.1.4 after 0 attempts",
          "Settled Succeeded RunInstances: pending -> running"},
         S::running, std::nullopt, true, {"RunInstances success"}},
        {"key install fails", true, [](auto& m) { m.write_failure = "no guest agent"; }, false,
         {"MachineLaunch Started image quoravin/debian-12", "MachineLaunch Succeeded launched",
          "KeyInstall Started /root/.ssh/authorized_keys", "KeyInstall Failed no guest agent",
          "Cleanup Started", "Cleanup Succeeded deleted",
          "Settled Failed RunInstances: pending -> terminated"},
         S::terminated, "Server.InternalError: no guest agent", false, {"RunInstances failure"}},
        {"launch and cleanup fail", true,
         [](auto& m) { m.launch_failure = "no image"; m.remove_failure = "busy"; }, false,
         {"MachineLaunch Started image quoravin/debian-12", "MachineLaunch Failed no image",
          "Cleanup Started", "Cleanup Failed busy",
          "Settled Failed RunInstances: pending -> terminated"},
         S::terminated, "Server.InternalError: no image", false, {"RunInstances failure"}},
        {"terminated meanwhile, launch succeeded", false, [](auto&) {}, true,
         {"MachineLaunch Started image quoravin/debian-12", "MachineLaunch Succeeded launched",
          "AddressWait Started", "AddressWait Succeeded 10.0.1.4 after 0 attempts",
          "Delete Started", "Delete Succeeded deleted",
          "Settled Succeeded TerminateInstances: shutting-down -> terminated"},
         S::terminated, "Client.UserInitiatedShutdown", false, {"TerminateInstances success"}},
        {"terminated while the machine launches", false,
         [this](auto& m) {
             // The machine's name in the spec is the instance id, so the hook can terminate the
             // very instance being launched.
             m.on_launch = [this](const MachineSpec& spec) { w.instances.terminate(w.east, {spec.name}); };
         },
         false,
         {"MachineLaunch Started image quoravin/debian-12", "MachineLaunch Succeeded launched",
          "AddressWait Started", "AddressWait Succeeded 10.0.1.4 after 0 attempts",
          "Delete Started", "Delete Succeeded deleted",
          "Settled Succeeded TerminateInstances: shutting-down -> terminated"},
         S::terminated, "Client.UserInitiatedShutdown", false, {"TerminateInstances success"}},
        {"terminated meanwhile, launch failed", false, [](auto& m) { m.launch_failure = "no image"; }, true,
         {"MachineLaunch Started image quoravin/debian-12", "MachineLaunch Failed no image",
          "Cleanup Started", "Cleanup Succeeded deleted",
          "Settled Failed RunInstances: shutting-down -> terminated"},
         S::terminated, "Client.UserInitiatedShutdown", false, {"RunInstances failure"}},
        // Last: the host keeps saying it.
        {"the host names where sshd is reached", false,
         [](auto& m) { m.launch_ssh = "127.0.0.1:40123"; }, false,
         {"MachineLaunch Started image quoravin/debian-12",
          "MachineLaunch Succeeded launched, ssh 127.0.0.1:40123", "AddressWait Started",
          "AddressWait Succeeded 10.0.1.4 after 0 attempts",
          "Settled Succeeded RunInstances: pending -> running"},
         S::running, std::nullopt, true, {"RunInstances success"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one world, so what an earlier row set must be cleared here. `launch_ssh`
        // is not cleared, which is why its row has to stay last.
        w.machines->launch_failure.reset();
        w.machines->remove_failure.reset();
        w.machines->write_failure.reset();
        w.machines->on_launch = nullptr;
        row.host(*w.machines);
        const std::string id = launch(row.key);
        if (row.terminate_first) {
            w.instances.terminate(w.east, {id});
            EXPECT_TRUE(w.jobs->queued.size() == 1u);  // the boot job alone
        }
        // Drops what the launch and the terminate published, so that the check at the end sees
        // this job's outcomes alone.
        outcomes();
        w.jobs->run_all();
        Lines expected{accepted};
        expected.insert(expected.end(), row.events.begin(), row.events.end());
        // Compares the whole history, so an extra or reordered event fails the row as well as a
        // missing one.
        EXPECT_EQ(w.history(id), expected);
        const auto instance = w.get(id);
        EXPECT_EQ(instance.state, row.state);
        EXPECT_EQ(instance.state_reason ? std::optional(instance.state_reason->code.find("Client") == 0
                                                            ? instance.state_reason->code
                                                            : instance.state_reason->message)
                                        : std::nullopt,
                  row.reason);
        EXPECT_EQ(instance.private_ip_address.has_value(), row.address);
        EXPECT_EQ(outcomes(), row.outcomes);
    }
}

TEST_F(Ec2MachineJobs, AnAddresslessMachineIsProbedSixtyTimesASecondApartAndKeepsItsAddress) {
    // With no address in the launch's answer, `addressed` has to start probing.
    w.machines->launch_address.reset();
    const std::string id = launch(false);
    w.jobs->run_all();
    // The launch's own answer serves as the first look, so all 60 calls come from the loop, each
    // after a sleep of one second.
    EXPECT_EQ(w.machines->info_calls, 60);
    EXPECT_EQ(w.timer->sleeps, std::vector<std::chrono::nanoseconds>(60, std::chrono::seconds(1)));
    EXPECT_EQ(w.history(id)[4], "AddressWait Succeeded no IPv4 address after 60 attempts");
    EXPECT_EQ(w.get(id).state, S::running);
    // This is the address placed at launch, which `booted` leaves in place although the host never
    // showed one.
    EXPECT_EQ(w.get(id).private_ip_address, "10.0.1.4");
}

TEST_F(Ec2MachineJobs, AFailedProbeEndsTheWaitAndTearsTheLaunchDown) {
    w.machines->launch_address.reset();
    w.machines->info_failure_on_call = 3;
    const std::string id = launch(false);
    w.jobs->run_all();
    // The loop sleeps before each look: sleep, look, sleep, look, sleep, and the third look
    // throws. That makes three sleeps.
    EXPECT_EQ(w.timer->sleeps.size(), 3u);
    const auto lines = w.history(id);
    EXPECT_EQ(lines[4], "AddressWait Failed info failed");
    EXPECT_EQ(lines[5], "Cleanup Started");
    EXPECT_EQ(w.get(id).state, S::terminated);
    EXPECT_EQ(w.get(id).state_reason, StateReason::internal("info failed"));
    // The machine had been launched before the wait failed, so it is `discard` that took it off
    // the host.
    EXPECT_EQ(w.machines->machines.count(id), 0u);
}

TEST_F(Ec2MachineJobs, TeardownOfAMachineDeletedByHandStillTerminates) {
    const std::string id = launch();
    w.jobs->run_all();
    w.machines->machines.erase(id);  // gone from the host already
    w.instances.terminate(w.east, {id});
    outcomes();
    w.jobs->run_all();
    const auto lines = w.history(id);
    // The removal fails, but the look that follows finds the machine missing. That look decides
    // the settle, so a failed Delete is followed by a successful TerminateInstances.
    EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
              (Lines{"Delete Started", "Delete Failed Error: Instance not found",
                     "Settled Succeeded TerminateInstances: shutting-down -> terminated"}));
    EXPECT_EQ(w.get(id).state, S::terminated);
    EXPECT_EQ(w.get(id).private_ip_address, std::nullopt);
    EXPECT_EQ(outcomes(), Lines{"TerminateInstances success"});
    // Its address goes to the next launch.
    EXPECT_EQ(w.get(launch()).private_ip_address, "10.0.1.4");
}

TEST_F(Ec2MachineJobs, ATeardownThatCannotDeleteAMachineLeavesItShuttingDown) {
    const std::string id = launch();
    w.jobs->run_all();
    w.machines->remove_failure = "device busy";
    w.instances.terminate(w.east, {id});
    w.jobs->run_all();
    // The machine is still there after the failed removal, so the rule returns the state it was
    // given, and the settle is recorded all the same.
    EXPECT_EQ(w.history(id).back(), "Settled Failed TerminateInstances: shutting-down -> shutting-down");
    EXPECT_EQ(w.get(id).state, S::shutting_down);
    // The host's error replaces the reason that the terminate request had set.
    EXPECT_EQ(w.get(id).state_reason, StateReason::internal("device busy"));
}

TEST_F(Ec2MachineJobs, ATeardownWaitsForAnotherOperationHoldingTheMachine) {
    // (removes refused busy, whether the operation that held it deleted the machine, the state
    // the instance settles in, the waits between)
    struct Case {
        std::size_t busy;
        bool deletes;
        S settled;
        std::size_t waits;
    };
    // Taken from the default pace so that the expected waits follow it if it changes.
    const std::size_t bound = machine_work::MachineWork::Pace{}.address_attempts;
    // Case one is refused twice, waits after each refusal and deletes on the third try: 2 waits.
    // In case two the look after the first wait finds the machine missing, so there is no second
    // removal: 1 wait. In case three all 60 attempts are refused and the last is rethrown before
    // its wait: 59 waits, and the instance stays shutting down.
    const std::vector<Case> cases = {
        {2, false, S::terminated, 2},
        {1, true, S::terminated, 1},
        {1000, false, S::shutting_down, bound - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.busy));
        // Each case gets a world of its own, so busy counts and sleeps do not carry over.
        t::InstanceWorld world;
        const std::string id = world.launch(world.request()).instances[0].id;
        world.jobs->run_all();
        world.machines->remove_busy = c.busy;
        world.machines->busy_remove_deletes = c.deletes;
        // Measured after the boot, so the difference counts only the teardown's waits.
        const auto slept = world.timer->sleeps.size();
        world.instances.terminate(world.east, {id});
        world.jobs->run_all();
        EXPECT_EQ(world.get(id).state, c.settled);
        EXPECT_EQ(world.timer->sleeps.size() - slept, c.waits);
    }
}

TEST_F(Ec2MachineJobs, AStartOfAnInstanceTerminatedMeanwhileTearsItsMachineDown) {
    const std::string id = launch();
    w.jobs->run_all();
    w.instances.stop(w.east, {id});
    w.jobs->run_all();
    // A stopped instance keeps its address for the next start.
    EXPECT_EQ(w.get(id).private_ip_address, "10.0.1.4");
    w.instances.start(w.east, {id});
    w.machines->address_on_call = 1;
    // TerminateInstances arrives while the machine starts: pending gets no teardown of its own.
    w.machines->on_start = [&](const std::string&) { w.instances.terminate(w.east, {id}); };
    w.jobs->run_all();
    const auto lines = w.history(id);
    // There is no Settled line for StartInstances: that settle expected pending, found shutting
    // down and changed nothing, and power_on then ran the teardown.
    EXPECT_EQ(Lines(lines.end() - 5, lines.end()),
              (Lines{"Start Started", "Start Succeeded 10.0.1.4", "Delete Started", "Delete Succeeded deleted",
                     "Settled Succeeded TerminateInstances: shutting-down -> terminated"}));
    EXPECT_EQ(w.get(id).state, S::terminated);
    EXPECT_EQ(w.machines->machines.count(id), 0u);
}

TEST_F(Ec2MachineJobs, PowerJobsSettleSuccessAndFailure) {
    const std::string id = launch();
    w.jobs->run_all();
    outcomes();
    w.instances.stop(w.east, {id});
    w.jobs->run_all();
    EXPECT_EQ(w.get(id).state, S::stopped);
    // The stop request set this reason, and the power_off job leaves it as it is.
    EXPECT_EQ(w.get(id).state_reason, StateReason::user_shutdown());
    EXPECT_EQ(w.history(id).back(), "Settled Succeeded StopInstances: stopping -> stopped");

    w.machines->start_failure = "no cpu";
    w.instances.start(w.east, {id});
    w.jobs->run_all();
    // A failed start puts the instance back to stopped, and the host's error replaces the user's
    // shutdown as the reason.
    EXPECT_EQ(w.get(id).state, S::stopped);
    EXPECT_EQ(w.get(id).state_reason, StateReason::internal("no cpu"));
    EXPECT_EQ(w.history(id).back(), "Settled Failed StartInstances: pending -> stopped");

    w.machines->start_failure.reset();
    w.machines->address_on_call = 1;
    w.instances.start(w.east, {id});
    w.jobs->run_all();
    EXPECT_EQ(w.get(id).state, S::running);
    // A start that works clears the error left by the failed one.
    EXPECT_EQ(w.get(id).state_reason, std::nullopt);
    EXPECT_EQ(w.get(id).private_ip_address, "10.0.1.4");

    w.machines->stop_failure = "stuck";
    w.instances.stop(w.east, {id});
    w.jobs->run_all();
    // A failed stop must not leave the instance in stopping; it goes back to running.
    EXPECT_EQ(w.get(id).state, S::running);
    EXPECT_EQ(w.history(id).back(), "Settled Failed StopInstances: stopping -> running");
    // Covers all four jobs since the outcomes were last taken, in the order they ran.
    EXPECT_EQ(outcomes(), (Lines{"StopInstances success", "StartInstances failure", "StartInstances success",
                                 "StopInstances failure"}));
}

TEST_F(Ec2MachineJobs, AStartOfAMachineThatAlreadyRunsSettlesRunning) {
    const std::string id = launch();
    w.jobs->run_all();
    w.instances.stop(w.east, {id});
    w.jobs->run_all();
    // The machine came up behind the ledger's back, as a launch under way at a crash does.
    w.machines->machines[id] = clients::machines::MachineState::Running;
    // The start still throws. It is the look after it, finding the machine running, that turns the
    // step into a success.
    w.machines->start_failure = "Error: The instance is already running";
    w.machines->address_on_call = 1;
    outcomes();
    w.instances.start(w.east, {id});
    w.jobs->run_all();
    EXPECT_EQ(w.get(id).state, S::running);
    EXPECT_EQ(w.get(id).state_reason, std::nullopt);
    const auto lines = w.history(id);
    EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
              (Lines{"Start Started", "Start Succeeded 10.0.1.4",
                     "Settled Succeeded StartInstances: pending -> running"}));
    EXPECT_EQ(outcomes(), Lines{"StartInstances success"});
}

// A machine still holding its launch's key (a crash came between its creation and the key's
// install) gets the key once it starts; a start with nothing pending writes nothing.
TEST_F(Ec2MachineJobs, AStartInstallsAKeyLeftPending) {
    const std::string id = launch();
    w.jobs->run_all();
    // The pass without a pending key comes second on purpose: it also shows that the first pass
    // left no key behind to be installed again.
    for (const bool pending : {true, false}) {
        SCOPED_TRACE(pending ? "pending" : "nothing pending");
        w.instances.stop(w.east, {id});
        w.jobs->run_all();
        if (pending) w.machines->pending_keys[id] = "ssh-ed25519 AAAA";
        // The launch wrote its own key file already, so the check below counts from here and not
        // from zero.
        const auto written = w.machines->files.size();
        w.machines->address_on_call = 1;
        w.instances.start(w.east, {id});
        w.jobs->run_all();
        EXPECT_EQ(w.get(id).state, S::running);
        const auto lines = w.history(id);
        const Lines installed = {"Start Started", "Start Succeeded 10.0.1.4",
                                 "KeyInstall Started /root/.ssh/authorized_keys",
                                 "KeyInstall Succeeded installed",
                                 "Settled Succeeded StartInstances: pending -> running"};
        const Lines plain = {"Start Started", "Start Succeeded 10.0.1.4",
                             "Settled Succeeded StartInstances: pending -> running"};
        const Lines& expected = pending ? installed : plain;
        // An ASSERT, because with a shorter history the iterator arithmetic below would reach
        // before the start of `lines`.
        ASSERT_GE(lines.size(), expected.size());
        EXPECT_EQ(Lines(lines.end() - static_cast<std::ptrdiff_t>(expected.size()), lines.end()),
                  expected);
        EXPECT_EQ(w.machines->files.size(), written + (pending ? 1 : 0));
        if (pending) {
            // `install_pending_key` adds the newline.
            EXPECT_EQ(w.machines->files.back().contents, "ssh-ed25519 AAAA\n");
        }
        // Empty after the first pass because the key was cleared once it had been written.
        EXPECT_TRUE(w.machines->pending_keys.empty());
    }
}

TEST_F(Ec2MachineJobs, RebootOutcomes) {
    const std::string id = launch();
    w.jobs->run_all();
    outcomes();
    w.instances.reboot(w.east, {id});
    w.jobs->run_all();
    // The last line is the Reboot step itself: a reboot that works is not settled.
    EXPECT_EQ(w.history(id).back(), "Reboot Succeeded restarted");

    w.machines->stop_failure = "stuck";
    // Forgets the calls of the first reboot, so the next check sees the second one alone.
    w.machines->calls.clear();
    w.instances.reboot(w.east, {id});
    w.jobs->run_all();
    EXPECT_EQ(w.machines->calls, Lines{"stop " + id});  // no start after a failed stop
    EXPECT_EQ(w.get(id).state, S::running);
    // No Settled line follows, since a reboot whose stop failed has changed nothing to settle.
    EXPECT_EQ(w.history(id).back(), "Reboot Failed stuck");

    // Stopped and not started again: the instance shows stopped, not running.
    w.machines->stop_failure.reset();
    w.machines->start_failure = "no cpu";
    w.instances.reboot(w.east, {id});
    w.jobs->run_all();
    // Here the stop worked and the start did not, so the job settles the instance from running to
    // stopped.
    EXPECT_EQ(w.history(id).back(), "Settled Failed RebootInstances: running -> stopped");
    EXPECT_EQ(w.get(id).state, S::stopped);
    EXPECT_EQ(w.get(id).state_reason, StateReason::internal("no cpu"));
    // Both failures publish the same outcome, the first directly from the job and the second
    // through `settle`.
    EXPECT_EQ(outcomes(), (Lines{"RebootInstances success", "RebootInstances failure", "RebootInstances failure"}));
}

TEST_F(Ec2MachineJobs, SettleLeavesAVanishedOrMovedInstanceAlone) {
    // Would make the instance running, so a rule applied by mistake would show in the state.
    const auto keep = [](Instance i) {
        i.state = S::running;
        return i;
    };
    // The id is not in the ledger, so `settle` catches the not-found error and gives no state.
    EXPECT_EQ(w.work.settle(w.east, "i-gone", S::pending, "RunInstances", true, keep), std::nullopt);
    w.put(t::instance("i-1", "subnet-1", "vpc-1", S::stopped));
    // The call expects pending but meets stopped, so it returns stopped without running the rule.
    EXPECT_EQ(w.work.settle(w.east, "i-1", S::pending, "StartInstances", true, keep), S::stopped);
    EXPECT_EQ(w.get("i-1").state, S::stopped);
    // A settle that did not apply its rule must leave no event and no outcome, even though both
    // calls passed true for success.
    EXPECT_TRUE(w.history("i-1").empty());
    EXPECT_TRUE(w.history("i-gone").empty());
    EXPECT_TRUE(outcomes().empty());
}

TEST(Ec2Preflight, RefusesWithTheHostsTextOrTheTimeout) {
    auto machines = std::make_shared<test_support::FakeMachines>();
    const preflight::LxdPreflight preflight("/opt/lxc", std::chrono::milliseconds(300), machines);
    // Passes by not throwing; the next line checks that the configured limit reached the host.
    preflight.check();
    EXPECT_EQ(machines->probe_limits.back(), std::chrono::milliseconds(300));
    // A host that gives no answer at all is reported with the time limit in the message.
    machines->answers = false;
    const auto late = error_of([&] { preflight.check(); });
    EXPECT_EQ(late.code, "InsufficientInstanceCapacity");
    EXPECT_EQ(late.status, 500);
    EXPECT_EQ(late.message, "quoravin cannot reach LXD (timed out after 300 ms). EC2 instances need the "
                            "'/opt/lxc' binary and a reachable LXD/Incus daemon.");
    // Much longer than the message may carry, to show that the host's text is cut.
    machines->reachable_failure = std::string(600, 'x');
    const auto failed = error_of([&] { preflight.check(); }).message;
    // The 497 characters and the 15 bytes of the mark, whose ellipsis takes three bytes in UTF-8,
    // make 512 bytes. The last parenthesis closes the one opened before the text.
    EXPECT_NE(failed.find("(" + std::string(497, 'x') + "… (truncated))"), std::string::npos) << failed;
}

TEST_F(Ec2MachineJobs, ConsoleOutputIsTheLogsTailOfARunningInstance) {
    const console_output::ConsoleOutput console(w.ledger, w.machines, w.clock);
    const std::string id = launch();
    // An empty suffix, a letter that is no hex digit and a wrong prefix; "i-abc" below is well
    // formed and so gets as far as the lookup.
    for (const std::string bad : {"i-", "i-12g", "x-1"}) {
        EXPECT_EQ(error_of([&] { console.tail(w.east, bad); }).code, "InvalidInstanceID.Malformed");
    }
    EXPECT_EQ(error_of([&] { console.tail(w.east, "i-abc"); }).code, "InvalidInstanceID.NotFound");
    EXPECT_EQ(console.tail(w.east, id).output, std::nullopt);  // pending
    w.jobs->run_all();
    // A repeating alphabet makes a tail cut at the wrong place differ from the expected one,
    // unless it is off by a multiple of 26.
    for (int i = 0; i < 100'000; ++i) w.machines->log.push_back(static_cast<char>('a' + i % 26));
    const auto text = console.tail(w.east, id);
    EXPECT_EQ(text.instance_id, id);
    // The last 65,536 of 100,000 characters, starting at offset 34,464.
    EXPECT_EQ(text.output, w.machines->log.substr(100'000 - 65'536));
    // The host was asked for no more than the tail, so the limit is not left to a cut afterwards.
    EXPECT_EQ(w.machines->keeps.back(), 65'536u);
    // A host failure must surface as a server error and not as an empty log.
    w.machines->console_failure = "console gone";
    const auto failure = error_of([&] { console.tail(w.east, id); });
    EXPECT_EQ(failure.code, "InternalError");
    EXPECT_EQ(failure.status, 500);
    // `console_failure` is still set, yet a machine that is gone gives an empty output and no
    // error.
    w.machines->machines.erase(id);
    EXPECT_EQ(console.tail(w.east, id).output, std::nullopt);
}

// A host whose launches wait at a gate, counting how many are inside at once.
class GatedMachines final : public clients::machines::Machines {
  public:
    // Counts the caller in, wakes the test so that it can see the new count, then waits. The wait
    // releases the mutex, which lets other launches enter and be counted while this one is held.
    MachineInfo launch(const MachineSpec& spec) override {
        std::unique_lock lock(mutex);
        max_inside = std::max(max_inside, ++inside);
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        --inside;
        ++done;
        // Wakes the test again, which waits for `done` to reach the number of launches.
        changed.notify_all();
        return {spec.name, "10.0.1.4", clients::machines::MachineState::Running, std::nullopt,
                std::nullopt};
    }
    // Running and with an address, as is the answer of `launch`, so no job here spends time
    // probing.
    MachineInfo info(const std::string& name) override {
        return {name, "10.0.1.4", clients::machines::MachineState::Running, std::nullopt,
                std::nullopt};
    }
    void start(const std::string&) override {}
    void stop(const std::string&) override {}
    void remove(const std::string&) override {}
    void write_file(const std::string&, const clients::machines::GuestFile&) override {}
    void key_installed(const std::string&) override {}
    void note(const std::string&, const clients::machines::MachineNotes&) override {}
    std::vector<clients::machines::OwnedMachine> owned(const clients::machines::MachineOwner&) override { return {}; }
    std::vector<std::string> busy(const std::vector<std::string>&) override { return {}; }
    bool reachable(std::chrono::milliseconds) override { return true; }
    std::string console_log(const std::string&, std::size_t) override { return {}; }

    // Public because the test locks this mutex and waits on `changed` itself; the counters and the
    // gate are read and written under it.
    std::mutex mutex;
    std::condition_variable changed;
    // `max_inside` keeps the highest value `inside` ever had, so a brief excess is still seen at
    // the end.
    int inside = 0, max_inside = 0, done = 0;
    bool open = false;
};

TEST(Ec2MachineJobPool, RunsAtMostMaxMachineJobsAtOnceAndQueuesTheRest) {
    Ec2 ec2(t::ec2_account, RegionCatalog({Region("us-east-1")}), {{"ami-0debian12", "quoravin/debian-12"}},
            std::make_shared<ids::SequentialIds>(), std::make_shared<clock::ManualClock>());
    auto host = std::make_shared<GatedMachines>();
    MachineSettings settings;
    settings.max_machine_jobs = 2;
    ec2.with_machines(host, settings);
    // This test builds its own service and not an InstanceWorld, so the network that the launch
    // needs is put in by hand.
    ec2.ledger()->update(east, [](ledger::Editor& e) {
        e.insert_new("vpc-1", t::vpc("vpc-1"));
        e.insert_new("subnet-1", t::subnet("subnet-1", "vpc-1"));
    });
    auto request = t::InstanceWorld::request(6, 6);
    // Returns all six instances while the gate is still closed, which shows that the request does
    // not wait for its boot jobs.
    EXPECT_EQ(ec2.machine_parts()
                  .instances()
                  .launch_with_profile(east, request, std::nullopt, std::nullopt)
                  .instances.size(),
              6u);
    {
        std::unique_lock lock(host->mutex);
        // Reached once two launches are held at the gate together; the other four have to wait for
        // a free place.
        host->changed.wait(lock, [&] { return host->inside == 2; });
        host->open = true;
        host->changed.notify_all();
        host->changed.wait(lock, [&] { return host->done == 6; });
        // Checked after all six are done, so it covers the time after the gate opened too, when
        // queued jobs took the free places.
        EXPECT_EQ(host->max_inside, 2);
    }
}

TEST(Ec2MachineJobPool, ADestroyedJobPoolDropsWhatIsQueuedAndWaitsForNothing) {
    // Declared outside the pool's block because the first task goes on using them after the pool
    // is gone.
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, release = false, finished = false;
    std::atomic<int> queued_ran{0};
    {
        background::ElasticPool pool({1, std::chrono::milliseconds(10'000), false});
        pool.post([&] {
            std::unique_lock lock(mutex);
            inside = true;
            changed.notify_all();
            // Holds the pool's first task until after the destructor has returned, so the three
            // tasks posted next stay queued.
            changed.wait(lock, [&] { return release; });
            finished = true;
            changed.notify_all();
        });
        for (int i = 0; i < 3; ++i) pool.post([&] { ++queued_ran; });
        std::unique_lock lock(mutex);
        // Waits until the first task has really started; otherwise it could still be in the queue
        // and be dropped with the others. The lock is declared after the pool, so it is released
        // before the pool is destroyed.
        changed.wait(lock, [&] { return inside; });
    }  // returns while the first task still runs
    std::unique_lock lock(mutex);
    // The destructor has returned although the task is still waiting for `release`.
    EXPECT_FALSE(finished);
    release = true;
    changed.notify_all();
    // The task refers to this function's variables, so the test waits for it to finish before they
    // go out of scope.
    changed.wait(lock, [&] { return finished; });
    // None of the three queued tasks ran, before or after the pool was destroyed.
    EXPECT_EQ(queued_ran.load(), 0);
}

}  // namespace
}  // namespace quoravin::services::ec2::machine_work
