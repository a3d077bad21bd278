/*
 * Runs adoption passes against a fake host and an in-memory ledger, then reads the ledger back to
 * see what each pass rebuilt. Test data flows one way: a record becomes a listed machine, the
 * machine goes into the fake's listing, and the pass turns that listing into ledger state, a
 * report and calls to the resume and relaunch callbacks. Callbacks, timers and journals have to be
 * attached before the pass starts, since the pass is what uses them. A world keeps its ledger
 * between passes, so a second pass in one world meets what the first adopted.
 */
#include "services/ec2/names.hpp"
#include "test_support/ec2_components.hpp"
#include "services/ec2/recovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/ec2/record.hpp"
#include "test_support/ec2_records.hpp"
#include "test_support/fake_machines.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::ec2::recovery {
namespace {

namespace ledger = services::ec2::ledger;
using clients::machines::MachineInfo;
using clients::machines::MachineOwner;
using clients::machines::MachineState;
using clients::machines::OwnedMachine;
using models::region::Region;
using test_support::FakeMachines;

// The network ids are fixed, so records made here share vpc-a and subnet-a within a region unless
// a test changes them; that sharing is what lets two machines rebuild one network.
InstanceRecord record(const std::string& id, const std::string& region = "us-east-1") {
    InstanceRecord r;
    r.region = region;
    r.instance.id = id;
    r.instance.reservation_id = "r-1";
    r.instance.image_id = "ami-0debian12";
    r.instance.instance_type = "t3.micro";
    r.instance.architecture = "x86_64";
    // Of these two groups, the one named "default" comes back as the VPC's default group under its
    // recorded id, sg-kept. The other, sg-web, stays a reference on the instance and gets no group
    // of its own in the ledger.
    r.instance.groups = {{"sg-web", "web"}, {"sg-kept", "default"}};
    r.instance.key_name = "key-1";
    r.instance.tags = {Tag{"Name", id}};
    r.vpc = {"vpc-a", "10.0.0.0/16", "default", false, {Tag{"Team", "x"}}};
    r.subnet = {"subnet-a", "10.0.1.0/24", "us-east-1b", true, {Tag{"Tier", "web"}}};
    return r;
}

OwnedMachine machine(const InstanceRecord& r, MachineState state = MachineState::Running,
                     std::optional<std::string> address = "10.0.1.4/24") {
    return {MachineInfo{r.instance.id, std::nullopt, state, std::nullopt, std::nullopt},
            r.serialized(), std::move(address), {}};
}

// Member order matters: `recovery` is initialised from `ledger` and `machines`, and default member
// initialisers run in declaration order, so those two must stay above it. The pointers are shared,
// so a test can change the host or inspect the ledger while a pass runs.
struct RecoveryWorld {
    std::shared_ptr<ledger::Ledger> ledger = std::make_shared<ledger::Ledger>();
    std::shared_ptr<FakeMachines> machines = std::make_shared<FakeMachines>();
    Recovery recovery{MachineOwner("/srv/q"), ledger, machines,
                      std::make_shared<services::ids::SequentialIds>()};

    // Plain `auto` makes the result a value, so a view that returns a reference into the state
    // hands back a copy of what it refers to.
    template <class View>
    auto read(View&& view, const Region& region = east) const {
        return ledger->read(region, std::forward<View>(view));
    }
    // Replaces the whole listing, but leaves the ledger and the fake's recorded calls as they
    // were.
    RecoveryReport recover(std::vector<OwnedMachine> listed) {
        machines->owned_machines = std::move(listed);
        return recovery.recover();
    }
};

// Flattens each failure to "name: message", for example "i-2: machine is missing", so one string
// comparison covers both the machine blamed and the reason.
std::vector<std::string> failures(const RecoveryReport& report) {
    std::vector<std::string> out;
    for (const auto& failure : report.failures) out.push_back(failure.name + ": " + failure.error.what());
    return out;
}

// Both records carry the same VPC and subnet, so the second machine must join what the first
// brought back. The counts of one below catch a network built twice.
TEST(Ec2Recovery, TwoMachinesOfOneNetworkRebuildItOnceAndKeepTheirAddressesInEveryState) {
    RecoveryWorld world;
    test_support::ec2::Ec2Events events;
    // The observer has to be attached before the pass; attached later, it would see nothing even
    // if adoption did publish, and the silence check at the end would prove nothing.
    world.ledger->observe(events.hub);
    const auto report = world.recover({machine(record("i-1")),
                                       machine(record("i-2"), MachineState::Stopped, "10.0.1.5/24")});
    EXPECT_EQ(report.adopted, (std::vector<std::string>{"i-1", "i-2"}));
    EXPECT_TRUE(report.failures.empty());
    // One listing and no other host call: with no pending key and no operation in progress,
    // adoption neither writes to a machine nor lists a second time.
    EXPECT_EQ(world.machines->calls, (std::vector<std::string>{"owned /srv/q"}));
    world.read([](const ledger::Ec2State& s) {
        ASSERT_EQ(s.vpcs.size(), 1U);
        // `find` yields a pointer to a stored handle, null when the id is absent, so the first
        // star reaches the handle and the second the object. A missing id here would be a null
        // dereference, not a test failure.
        const auto& vpc = **s.vpcs.find("vpc-a");
        EXPECT_EQ(vpc.cidr.to_string(), "10.0.0.0/16");
        EXPECT_EQ(vpc.tags, (std::vector<Tag>{{"Team", "x"}}));
        EXPECT_FALSE(vpc.is_default);
        ASSERT_EQ(s.security_groups.size(), 1U);
        EXPECT_EQ((**s.security_groups.find("sg-kept")).name, "default");
        EXPECT_EQ((**s.security_groups.find("sg-kept")).vpc_id, "vpc-a");
        ASSERT_EQ(s.route_tables.size(), 1U);
        ASSERT_EQ(s.network_acls.size(), 1U);
        const auto& acl = *s.network_acls.begin()->second;
        EXPECT_TRUE(acl.is_default);
        ASSERT_EQ(acl.associations.size(), 1U);
        EXPECT_EQ(acl.associations[0].subnet_id, "subnet-a");
        const auto& subnet = **s.subnets.find("subnet-a");
        EXPECT_EQ(subnet.vpc_id, "vpc-a");
        EXPECT_EQ(subnet.availability_zone, "us-east-1b");
        EXPECT_TRUE(subnet.map_public_ip_on_launch);
        // A /24 has 256 addresses, and five are held back: 256 - 5 = 251. The two adopted machines
        // do not lower this stored figure.
        EXPECT_EQ(subnet.available_ip_address_count, 251U);
        const auto& running = **s.instances.find("i-1");
        const auto& stopped = **s.instances.find("i-2");
        EXPECT_EQ(running.state, ledger::InstanceState::running);
        EXPECT_EQ(running.private_ip_address, "10.0.1.4");
        EXPECT_EQ(stopped.state, ledger::InstanceState::stopped);
        // A stopped instance keeps its private address, so the address has to come back for
        // stopped machines as well as running ones.
        EXPECT_EQ(stopped.private_ip_address, "10.0.1.5");
        EXPECT_EQ(stopped.key_name, "key-1");
        EXPECT_EQ(stopped.tags, (std::vector<Tag>{{"Name", "i-2"}}));
        EXPECT_EQ(stopped.groups.size(), 2U);
    });
    // Adoption is silent: no change events, no instance history.
    EXPECT_TRUE(events.take().empty());
    EXPECT_TRUE(world.ledger->history(east, "i-1").events.empty());
}

// A launch cut short before its key was installed leaves the key pending on its machine: a
// running one gets it now, a stopped one when it next starts; a failed install is logged and
// keeps the key pending, and the machine is adopted all the same.
TEST(Ec2Recovery, ARunningMachineWithAPendingKeyGetsItInstalled) {
    // `calls` is the full expected call log in order, so it also shows what must not happen: the
    // stopped machine has the listing alone, and the failed write has no "key installed" entry
    // after it.
    struct Case {
        std::string name;
        MachineState state;
        bool install_fails;
        std::vector<std::string> calls;
        bool still_pending;
    };
    const std::vector<Case> cases = {
        {"running",
         MachineState::Running,
         false,
         {"owned /srv/q", "write i-1 /root/.ssh/authorized_keys", "key installed i-1"},
         false},
        {"stopped", MachineState::Stopped, false, {"owned /srv/q"}, true},
        {"running, the write fails",
         MachineState::Running,
         true,
         {"owned /srv/q", "write i-1 /root/.ssh/authorized_keys"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryWorld world;
        if (c.install_fails) world.machines->write_failure = "not running";
        // The key is set in two places: here as what the fake host still holds, and below on the
        // listed machine, which is what the pass gets to see. The check on `still_pending` looks
        // at the host's copy.
        world.machines->pending_keys["i-1"] = "ssh-ed25519 AAAA";
        OwnedMachine listed = machine(record("i-1"), c.state);
        listed.info.pending_key = "ssh-ed25519 AAAA";
        const auto report = world.recover({listed});
        EXPECT_EQ(report.adopted, std::vector<std::string>{"i-1"});
        EXPECT_EQ(world.machines->calls, c.calls);
        EXPECT_EQ(world.machines->pending_keys.count("i-1") == 1, c.still_pending);
        // More than one call means a write was attempted. The fake keeps the file even when the
        // write is set to fail, so contents and mode are checked in both running cases.
        if (c.calls.size() > 1) {
            ASSERT_EQ(world.machines->files.size(), 1U);
            // The key is written with a closing newline, which makes it a complete line of the
            // authorized_keys file, and with mode 600, so that its owner alone can read or write
            // it.
            EXPECT_EQ(world.machines->files[0].contents, "ssh-ed25519 AAAA\n");
            EXPECT_EQ(world.machines->files[0].mode, "600");
        }
    }
}

// A subnet takes launches from the moment it is back, so it comes back holding the addresses
// of every machine of the pass at once: whoever looks at it in the middle of the pass (here,
// during the key install that follows an adoption) finds none of them free.
TEST(Ec2Recovery, ASubnetComesBackHoldingTheAddressesOfAllItsMachines) {
    RecoveryWorld world;
    world.machines->pending_keys["i-1"] = "ssh-ed25519 AAAA";
    OwnedMachine first = machine(record("i-1"));
    first.info.pending_key = "ssh-ed25519 AAAA";
    std::vector<std::uint64_t> free_from_4;
    // This hook runs inside the pass, at the key install for i-1, and samples the ledger at that
    // moment. A check made after the pass could not tell addresses taken together from addresses
    // taken one by one.
    world.machines->on_write = [&](const std::string&) {
        free_from_4.push_back(world.ledger->read(east, [](const ledger::Ec2State& s) {
            const auto& books = s.indexes.addresses_by_subnet;
            const auto book = books.find("subnet-a");
            return book == books.end() ? std::uint64_t{0x0A000104}
                                       : book->second.lowest_free(0x0A000104);
        }));
    };
    const auto report =
        world.recover({first, machine(record("i-2"), MachineState::Stopped, "10.0.1.5/24")});
    EXPECT_EQ(report.adopted, (std::vector<std::string>{"i-1", "i-2"}));
    // 10.0.1.6: the lowest address a launch into the subnet may take.
    EXPECT_EQ(free_from_4, std::vector<std::uint64_t>{0x0A000106});
}

// Each case puts one bad machine ahead of the good i-7, so a pass that stopped at the first
// failure would adopt nothing.
TEST(Ec2Recovery, AFailedMachineIsReportedAndLeavesTheLedgerAsItWas) {
    auto bad_vpc = record("i-3");
    bad_vpc.vpc.cidr = "10.0.0.0/99";
    auto bad_subnet = record("i-4");
    bad_subnet.subnet.cidr = "nonsense";
    OwnedMachine unreadable = machine(record("i-5"));
    // JSON cut off after the first key, so the record fails to parse. The failure can still name
    // i-5, because the name comes from the listing and not from the record.
    unreadable.record = "{\"region\":";
    struct Case {
        OwnedMachine listed;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {machine(record("i-9"), MachineState::Running), "i-1: record is for i-9"},
        {machine(record("i-2"), MachineState::Missing), "i-2: machine is missing"},
        {machine(bad_vpc), "i-3: bad VPC CIDR 10.0.0.0/99"},
        {machine(bad_subnet), "i-4: bad subnet CIDR nonsense"},
        {unreadable, "i-5: unreadable instance record: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        RecoveryWorld world;
        OwnedMachine listed = c.listed;
        // `machine` names a machine after its record, so the mismatch has to be made by hand: the
        // host calls it i-1 while its record says i-9. The failure goes under the host's name.
        if (c.failure.rfind("i-1:", 0) == 0) listed.info.name = "i-1";
        const auto report = world.recover({listed, machine(record("i-7"))});
        EXPECT_EQ(report.adopted, (std::vector<std::string>{"i-7"}));
        ASSERT_EQ(report.failures.size(), 1U);
        // Compared up to the length of the expected text, because the unreadable record's message
        // goes on with parser detail that the test does not fix.
        EXPECT_EQ(failures(report)[0].substr(0, c.failure.size()), c.failure);
        world.read([](const ledger::Ec2State& s) {
            // The one instance is i-7; the failed machine has left none behind.
            EXPECT_EQ(s.instances.size(), 1U);
            EXPECT_EQ(s.vpcs.size(), 1U);
            EXPECT_EQ(s.network_acls.size(), 1U);
        });
    }
}

// The adopted state comes from two inputs, the state last asked for and the state the machine is
// in. A job is due where they disagree, and also for a termination whatever the machine's state,
// since a listed machine is still there to be removed.
TEST(Ec2Recovery, NotesGiveBackLaterTagsAndResumeWhatWasAskedAndNotDone) {
    // (the notes, the machine's state, the state adopted in, the job resumed for it)
    struct Case {
        std::optional<std::string> requested;
        MachineState machine;
        ledger::InstanceState adopted;
        std::optional<ledger::InstanceState> resumed;
    };
    using I = ledger::InstanceState;
    // Two rows side by side show the rule: "stopped" on a running machine gives stopping and a
    // job, while "stopped" on a stopped machine is already done and gives stopped with no job.
    // Without a note, the machine's own state decides.
    const std::vector<Case> cases = {
        {"terminated", MachineState::Running, I::shutting_down, I::shutting_down},
        {"terminated", MachineState::Stopped, I::shutting_down, I::shutting_down},
        {"stopped", MachineState::Running, I::stopping, I::stopping},
        {"stopped", MachineState::Stopped, I::stopped, std::nullopt},
        {"running", MachineState::Stopped, I::pending, I::pending},
        {"running", MachineState::Running, I::running, std::nullopt},
        {std::nullopt, MachineState::Stopped, I::stopped, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested.value_or("no note") + (c.machine == MachineState::Running ? " running" : " stopped"));
        RecoveryWorld world;
        std::vector<std::pair<std::string, I>> resumed;
        world.recovery.with_resume([&](const Region&, const std::string& id, I state) {
            resumed.emplace_back(id, state);
        });
        auto listed = machine(record("i-1"), c.machine);
        // The noted tags replace the recorded ones as a whole. The record has Name=i-1, yet the
        // instance comes back with Team=green alone, so a tag removed after the launch does not
        // return.
        listed.notes = {c.requested, R"([{"key":"Team","value":"green"}])"};
        EXPECT_EQ(world.recover({listed}).adopted, std::vector<std::string>{"i-1"});
        world.read([&](const ledger::Ec2State& s) {
            const auto& instance = **s.instances.find("i-1");
            EXPECT_EQ(instance.state, c.adopted);
            EXPECT_EQ(instance.tags, (std::vector<Tag>{Tag{"Team", "green"}}));
        });
        if (c.resumed) {
            EXPECT_EQ(resumed, (std::vector<std::pair<std::string, I>>{{"i-1", *c.resumed}}));
        } else {
            EXPECT_TRUE(resumed.empty());
        }
    }
    // Damaged tags are no guess: the machine is not adopted and the failure names it.
    RecoveryWorld world;
    auto listed = machine(record("i-1"));
    listed.notes.tags = "[{\"key\":";
    const auto report = world.recover({listed});
    EXPECT_TRUE(report.adopted.empty());
    ASSERT_EQ(failures(report).size(), 1u);
    // 22 is the length of the expected prefix, including its last space; the parser's own text
    // follows it.
    EXPECT_EQ(failures(report)[0].substr(0, 22), "i-1: unreadable tags: ");
}

// Three situations follow, each in its own world: an operation that ends with the machine changed,
// one that ends with the machine gone, and one that does not end within the bound.
TEST(Ec2Recovery, AMachineAnOperationHoldsIsAdoptedAsItIsOnceTheOperationEnds) {
    // The start of a reboot a killed server left running: listed stopped, with a stop asked, it
    // is running by the time the start ends, and the stop is resumed then.
    RecoveryWorld world;
    auto timer = std::make_shared<test_support::RecordingTimer>();
    world.recovery.with_timer(timer);
    std::vector<std::pair<std::string, ledger::InstanceState>> resumed;
    world.recovery.with_resume(
        [&](const Region&, const std::string& id, ledger::InstanceState state) {
            resumed.emplace_back(id, state);
        });
    auto kept = machine(record("i-1"), MachineState::Stopped);
    kept.notes.requested_state = "stopped";
    // The first three looks find i-1 held, and each costs one sleep, hence the three sleeps
    // expected below. After that the hook changes the host's listing, and a second listing is
    // needed to see the change.
    world.machines->busy_looks["i-1"] = 3;
    world.machines->on_settled = [&] {
        world.machines->owned_machines[0].info.state = MachineState::Running;
    };
    EXPECT_EQ(world.recover({kept}).adopted, std::vector<std::string>{"i-1"});
    // The first listing had the machine stopped with a stop asked, which would be adopted as
    // stopped with no job. A result of stopping proves that the second listing, where it runs, was
    // the one used.
    EXPECT_EQ(resumed, (std::vector<std::pair<std::string, ledger::InstanceState>>{
                           {"i-1", ledger::InstanceState::stopping}}));
    // This count has to be read here, because the next world uses the same timer and adds its own
    // sleeps to it.
    EXPECT_EQ(timer->sleeps.size(), 3u);

    // The delete of a teardown a killed server left running: the machine is gone once it ends,
    // and its termination still ends as answered.
    RecoveryWorld deleted;
    deleted.recovery.with_timer(timer);
    std::vector<std::pair<std::string, ledger::InstanceState>> torn;
    deleted.recovery.with_resume(
        [&](const Region&, const std::string& id, ledger::InstanceState state) {
            torn.emplace_back(id, state);
        });
    auto going = machine(record("i-1"));
    going.notes.requested_state = "terminated";
    deleted.machines->busy_looks["i-1"] = 1;
    // The second listing is empty, so i-1 can come only from the first. It is carried over because
    // its notes ask for termination; its resumed job then has a ledger instance to finish.
    deleted.machines->on_settled = [&] { deleted.machines->owned_machines.clear(); };
    EXPECT_EQ(deleted.recover({going}).adopted, std::vector<std::string>{"i-1"});
    EXPECT_EQ(torn, (std::vector<std::pair<std::string, ledger::InstanceState>>{
                        {"i-1", ledger::InstanceState::shutting_down}}));

    // An operation that never ends is waited for within the bound; the machine is then adopted
    // as it is. A host whose operations cannot be read is listed once.
    for (const bool unreadable : {false, true}) {
        RecoveryWorld held;
        auto waits = std::make_shared<test_support::RecordingTimer>();
        held.recovery.with_timer(waits);
        // Far more looks than the wait allows, so the bound ends the wait and not the operation.
        held.machines->busy_looks["i-1"] = 1'000'000;
        if (unreadable) held.machines->busy_failure = "Error: not found";
        EXPECT_EQ(held.recover({machine(record("i-1"), MachineState::Stopped)}).adopted,
                  std::vector<std::string>{"i-1"});
        const auto bound =
            std::chrono::duration_cast<std::chrono::milliseconds>(Recovery::settle_bound);
        // 20 s in steps of 250 ms gives 20000 / 250 = 80 sleeps. When the host's operations cannot
        // be read there is nothing to wait on, so no sleep is made.
        EXPECT_EQ(waits->sleeps.size(),
                  unreadable ? 0u : std::size_t(bound / Recovery::settle_step));
        EXPECT_EQ(
            std::count(held.machines->calls.begin(), held.machines->calls.end(), "owned /srv/q"),
            unreadable ? 1 : 2);
    }
}

// The terminated machine is listed last and must be resumed first, while the stop and the start
// keep their listed order. The order changes for the jobs, not for adoption itself.
TEST(Ec2Recovery, TerminationsAreResumedBeforeTheStopsAndStartsListedBeforeThem) {
    RecoveryWorld world;
    std::vector<std::string> resumed;
    world.recovery.with_resume([&](const Region&, const std::string& id, ledger::InstanceState) {
        resumed.push_back(id);
    });
    // Three separate addresses, so that no two machines claim the same one in the shared subnet.
    auto stopping = machine(record("i-1"));
    stopping.notes.requested_state = "stopped";
    auto starting = machine(record("i-2"), MachineState::Stopped, "10.0.1.5/24");
    starting.notes.requested_state = "running";
    auto going = machine(record("i-3"), MachineState::Running, "10.0.1.6/24");
    going.notes.requested_state = "terminated";
    EXPECT_EQ(world.recover({stopping, starting, going}).adopted.size(), 3u);
    EXPECT_EQ(resumed, (std::vector<std::string>{"i-3", "i-1", "i-2"}));
}

// The same launch is kept in the journal for each case; what varies is whether the host has its
// machine and what the launch's notes say.
TEST(Ec2Recovery, AnAnsweredLaunchComesBackPendingAndIsMadeWhateverTheHostHoldsOfIt) {
    // (the machine the host lists for the launch, the state adopted in, what finishes it, whether
    // its journal entry stays for the boot to clear)
    // (the machine the host lists for the launch, the notes kept with the launch, the state
    // adopted in or none, what finishes it, whether its journal entry stays for the boot)
    struct Case {
        std::optional<MachineState> listed;
        clients::machines::MachineNotes noted;
        std::optional<ledger::InstanceState> adopted;
        std::string finished;
        bool entry_stays;
    };
    using I = ledger::InstanceState;
    const std::string green = R"([{"key":"Team","value":"green"}])";
    // With no machine, the launch is made again and its entry stays, unless its notes say
    // "terminated", in which case it is dropped and not adopted. With a machine, the entry goes
    // and the usual rules apply, with one difference: a stopped machine with no state asked for
    // comes back pending and is started, where without a journal entry it would stay stopped.
    const std::vector<Case> cases = {
        {std::nullopt, {}, I::pending, "launch i-1", true},
        {std::nullopt, {std::nullopt, green}, I::pending, "launch i-1", true},
        {std::nullopt, {"terminated", green}, std::nullopt, "", false},
        {MachineState::Stopped, {}, I::pending, "start i-1", false},
        {MachineState::Stopped, {"terminated", std::nullopt}, I::shutting_down, "other i-1", false},
        {MachineState::Running, {std::nullopt, green}, I::running, "", false},
    };
    for (const auto& c : cases) {
        // The case number comes from pointer arithmetic, which works because `c` refers to the
        // element inside `cases`; looping by value would make the subtraction meaningless.
        SCOPED_TRACE(std::to_string(&c - cases.data()));
        RecoveryWorld world;
        test_support::TempDirectory dir;
        const auto journal = std::make_shared<const clients::launches::LaunchJournal>(dir.path());
        std::vector<std::string> finished;
        // Distinguishes a start from other resumed jobs, so that `finished` shows which callback
        // ran and for which state.
        world.recovery.with_resume([&](const Region&, const std::string& id, I state) {
            finished.push_back((state == I::pending ? "start " : "other ") + id);
        });
        world.recovery.with_launches(journal, [&](const Region& region,
                                                  const clients::machines::MachineSpec& spec) {
            // The region handed over is the one in the launch's stored record, and the pending key
            // must survive the journal, or the relaunched machine would lack its login key.
            EXPECT_EQ(region, east);
            EXPECT_EQ(spec.pending_key, "ssh-ed25519 AAAA");
            finished.push_back("launch " + spec.name);
        });
        clients::machines::MachineSpec launch;
        launch.name = "i-1";
        launch.owner = MachineOwner("/srv/q");
        launch.record = record("i-1").serialized();
        launch.image = "quoravin/debian-12";
        // When the host has no machine, this is the sole source of the private address. It matches
        // the default of `machine`, so one address check serves all cases.
        launch.address = "10.0.1.4/24";
        launch.pending_key = "ssh-ed25519 AAAA";
        // The launch has to be kept before the pass, with its notes beside it. Those notes reach a
        // listed machine too, as the listed machines here have none of their own.
        journal->keep(launch, c.noted);
        std::vector<OwnedMachine> listed;
        if (c.listed) listed.push_back(machine(record("i-1"), *c.listed));
        const auto report = world.recover(listed);
        EXPECT_EQ(report.adopted, c.adopted ? std::vector<std::string>{"i-1"} : std::vector<std::string>{});
        world.read([&](const ledger::Ec2State& s) {
            const auto* found = s.instances.find("i-1");
            // ASSERT_EQ returns from the lambda alone, so the checks after the read still run. The
            // early return below covers the case where absence is the expected result.
            ASSERT_EQ(found != nullptr, c.adopted.has_value());
            if (found == nullptr) return;
            EXPECT_EQ((*found)->state, *c.adopted);
            EXPECT_EQ((*found)->private_ip_address, "10.0.1.4");
            // Tags noted with the launch win; without them the record's own Name tag stands.
            const std::vector<Tag> tags = c.noted.tags ? std::vector<Tag>{Tag{"Team", "green"}}
                                                       : std::vector<Tag>{Tag{"Name", "i-1"}};
            EXPECT_EQ((*found)->tags, tags);
        });
        EXPECT_EQ(finished, c.finished.empty() ? std::vector<std::string>{}
                                               : std::vector<std::string>{c.finished});
        // The relaunch callback here only records its call, so the entry still present shows that
        // recovery itself does not clear it for a machine yet to be made.
        EXPECT_EQ(journal->entries().size(), c.entry_stays ? 1u : 0u);
    }
    // A journal file that does not read is named, stays, and keeps no machine from adoption.
    RecoveryWorld world;
    test_support::TempDirectory dir;
    world.recovery.with_launches(std::make_shared<const clients::launches::LaunchJournal>(dir.path()),
                                 [](const Region&, const clients::machines::MachineSpec&) {});
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the pass reads it. The file appears after the journal object was built,
    // which means the directory is read during the pass.
    std::ofstream(dir / "i-9.launch") << "{\"name\":\"i-9\"}\n00000000\n";
    const auto report = world.recover({machine(record("i-1"))});
    EXPECT_EQ(report.adopted, std::vector<std::string>{"i-1"});
    ASSERT_EQ(failures(report).size(), 1u);
    // `rfind` with position 0 matches at the start alone, so this is a prefix test. The failure
    // takes its name, i-9, from the file name without its extension, and its message gives the
    // full path.
    EXPECT_EQ(failures(report)[0].rfind("i-9: " + (dir / "i-9.launch").string() +
                                            ": damaged launch record: ", 0),
              0u)
        << failures(report)[0];
    EXPECT_TRUE(std::filesystem::exists(dir / "i-9.launch"));
}

// Without a listing there is nothing to report machine by machine, so the error leaves `recover`
// as an exception and not as an entry in the report.
TEST(Ec2Recovery, AListingFailureEndsRecovery) {
    RecoveryWorld world;
    world.machines->owned_failure = "lxc list failed";
    try {
        world.recovery.recover();
        FAIL() << "no error";
    } catch (const clients::ClientError& error) {
        EXPECT_STREQ(error.what(), "lxc list failed");
    }
}

// The second pass lists i-1 as stopped, but the ledger keeps the running state from the first. A
// machine already held counts as neither adopted nor failed, so repeating a pass changes nothing
// for it.
TEST(Ec2Recovery, AnInstanceTheLedgerHoldsIsSkippedInSilence) {
    RecoveryWorld world;
    world.recover({machine(record("i-1"))});
    const auto again = world.recover({machine(record("i-1"), MachineState::Stopped)});
    EXPECT_TRUE(again.adopted.empty());
    EXPECT_TRUE(again.failures.empty());
    world.read([](const ledger::Ec2State& s) {
        EXPECT_EQ((**s.instances.find("i-1")).state, ledger::InstanceState::running);
    });
}

// A VPC needs a default group, so when the record names none a fresh one is made with a new id.
// The instance is not added to it and still refers to sg-web, which the ledger does not hold. The
// machine also has no address, which does not prevent adoption.
TEST(Ec2Recovery, ARecordWithoutADefaultGroupGetsANewOneAndKeepsItsGroups) {
    RecoveryWorld world;
    auto r = record("i-1");
    r.instance.groups = {{"sg-web", "web"}};
    world.recover({machine(r, MachineState::Running, std::nullopt)});
    world.read([](const ledger::Ec2State& s) {
        ASSERT_EQ(s.security_groups.size(), 1U);
        const auto& group = *s.security_groups.begin()->second;
        EXPECT_NE(group.id, "sg-web");
        EXPECT_EQ(group.name, "default");
        const auto& instance = **s.instances.find("i-1");
        ASSERT_EQ(instance.groups.size(), 1U);
        EXPECT_EQ(instance.groups[0].first, "sg-web");
        EXPECT_EQ(instance.private_ip_address, std::nullopt);
    });
}

TEST(Ec2Recovery, SubnetAndVpcBlocksAreTakenAsRecorded) {
    struct Case {
        std::string vpc;
        std::string subnet;
        std::uint64_t available;
    };
    // Five addresses are held back from each block: a /29 has 8, leaving 3. A /30, /31 and /32
    // have 4, 2 and 1, fewer than five, and must stop at 0; the count is unsigned, so a plain
    // subtraction would wrap to a huge number.
    for (const auto& c : std::vector<Case>{{"10.0.0.0/8", "10.0.1.0/29", 3},
                                           {"10.0.0.0/16", "10.0.1.0/30", 0},
                                           {"10.0.0.0/16", "10.0.1.0/31", 0},
                                           {"10.0.0.0/30", "10.0.1.4/32", 0}}) {
        SCOPED_TRACE(c.subnet);
        RecoveryWorld world;
        auto r = record("i-1");
        r.vpc.cidr = c.vpc;
        r.subnet.cidr = c.subnet;
        EXPECT_EQ(world.recover({machine(r)}).adopted.size(), 1U);
        world.read([&c](const ledger::Ec2State& s) {
            EXPECT_EQ((**s.vpcs.find("vpc-a")).cidr.to_string(), c.vpc);
            EXPECT_EQ((**s.subnets.find("subnet-a")).available_ip_address_count, c.available);
        });
    }
}

// A region has at most one default VPC. If another took that place before the pass, the recorded
// one comes back as an ordinary VPC, and the existing default is left alone.
TEST(Ec2Recovery, ARecordedDefaultVpcStaysDefaultOnlyWhenTheRegionHasNone) {
    for (const bool region_has_one : {false, true}) {
        SCOPED_TRACE(region_has_one);
        RecoveryWorld world;
        if (region_has_one) {
            world.ledger->update(east, [](ledger::Editor& e) {
                auto made = test_support::ec2::vpc("vpc-new");
                made.is_default = true;
                e.insert_new("vpc-new", made);
            });
        }
        auto r = record("i-1");
        r.vpc.is_default = true;
        world.recover({machine(r)});
        world.read([region_has_one](const ledger::Ec2State& s) {
            EXPECT_EQ((**s.vpcs.find("vpc-a")).is_default, !region_has_one);
            std::size_t defaults = 0;
            // Counting over all VPCs also catches the opposite mistake, where the recorded VPC
            // stays default and the existing one loses its mark.
            s.vpcs.for_each([&defaults](const std::string&, const ledger::Stored<ledger::Vpc>& v) {
                if (v->is_default) ++defaults;
            });
            EXPECT_EQ(defaults, 1U);
        });
    }
}

// A VPC already in the ledger wins over the recorded copy: its tags stay Kept=yes, and the
// record's Team=x is not merged in.
TEST(Ec2Recovery, ASubnetJoinsTheVpcThatIsAlreadyThere) {
    RecoveryWorld world;
    world.ledger->update(east, [](ledger::Editor& e) {
        e.insert_new("vpc-a", test_support::ec2::vpc("vpc-a", {Tag{"Kept", "yes"}}));
        auto acl = test_support::ec2::acl("acl-1", "vpc-a");
        // Marked as the default ACL of vpc-a, this is where the new subnet's association must go;
        // a second ACL would show in the count below.
        acl.is_default = true;
        e.insert_new("acl-1", acl);
    });
    world.recover({machine(record("i-1"))});
    world.read([](const ledger::Ec2State& s) {
        EXPECT_EQ((**s.vpcs.find("vpc-a")).tags, (std::vector<Tag>{{"Kept", "yes"}}));
        // The default group is rebuilt together with a missing VPC. This VPC was present without
        // one, so the record's sg-kept is not brought back either.
        EXPECT_EQ(s.security_groups.size(), 0U);
        EXPECT_EQ(s.network_acls.size(), 1U);
        const auto& acl = **s.network_acls.find("acl-1");
        ASSERT_EQ(acl.associations.size(), 1U);
        EXPECT_EQ(acl.associations[0].subnet_id, "subnet-a");
        EXPECT_EQ((**s.subnets.find("subnet-a")).vpc_id, "vpc-a");
    });
}

// The region comes from the record as written, and the instance lands in that region's own state,
// which is why the read names it in place of the default.
TEST(Ec2Recovery, ARecordOfAnUnconfiguredRegionIsAdoptedThere) {
    RecoveryWorld world;
    EXPECT_EQ(world.recover({machine(record("i-1", "xx-nowhere-9"))}).adopted.size(), 1U);
    EXPECT_EQ(world.read([](const ledger::Ec2State& s) { return s.instances.size(); },
                         Region("xx-nowhere-9")),
              1U);
}

}  // namespace
}  // namespace quoravin::services::ec2::recovery
