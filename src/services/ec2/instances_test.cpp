#include "services/ec2/instances.hpp"
#include "test_support/ec2_components.hpp"
#include "services/ec2/names.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "models/base64.hpp"
#include "models/ec2/record.hpp"
#include "test_support/error_of.hpp"
#include "test_support/ec2_instances.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::ec2::instances {
namespace {

using S = InstanceState;

TEST(Ec2Instances, CheckCountsRefusesNonPositiveMinAndMaxBelowMin) {
    // The smallest accepted request and an ordinary range; a throw from either fails the test.
    check_counts(1, 1);
    check_counts(2, 9);
    // The second case has both counts negative and must name minCount, which pins the order of the
    // two checks. The third breaks only the rule between the counts, and its message has to give
    // both values.
    const std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> cases = {
        {0, 5, "Value (0) for parameter minCount is invalid. Expected a positive integer."},
        {-3, -1, "Value (-3) for parameter minCount is invalid. Expected a positive integer."},
        {4, 3, "Value (3) for parameter maxCount is invalid. Should be greater than or equal to "
               "minCount (4)."},
    };
    for (const auto& c : cases) {
        const auto error = error_of([&] { check_counts(std::get<0>(c), std::get<1>(c)); });
        EXPECT_EQ(error.code, "InvalidParameterValue");
        EXPECT_EQ(error.status, 400);
        EXPECT_EQ(error.message, std::get<2>(c));
    }
}

TEST(Ec2Instances, DecodeUserDataTakesTrimmedCanonicalBase64OfUtf8) {
    EXPECT_EQ(decode_user_data(std::nullopt), std::nullopt);
    EXPECT_EQ(decode_user_data(std::string("")), std::string(""));
    // Mixed white space on both sides goes before decoding; the padding inside the text stays
    // significant.
    EXPECT_EQ(decode_user_data(std::string(" \n ZWNobyBoaQ==\t")), std::string("echo hi"));
    // A character of two bytes passes, so the rule is UTF-8 and not ASCII.
    EXPECT_EQ(decode_user_data(models::base64::encode("h\xC3\xA9")), std::string("h\xC3\xA9"));
    // Four different faults: padding left off; a last character with leftover bits set (R is
    // 010001 where Q is 010000, and only the top two bits carry data); characters outside the
    // alphabet; and sound base64 of bytes that are not UTF-8. All must give the same error.
    for (const std::string& bad : std::vector<std::string>{"ZWNobyBoaQ", "ZWNobyBoaR==", "@@@@", models::base64::encode("\xFF\xFE")}) {
        const auto error = error_of([&] { decode_user_data(bad); });
        EXPECT_EQ(error.code, "InvalidParameterValue") << bad;
        EXPECT_EQ(error.message, "Invalid BASE64 encoding of user data.") << bad;
    }
}

TEST(Ec2Instances, StateRulesMatrix) {
    // Per current state: start, stop, reboot, terminate; nullopt is a refusal.
    using R = std::optional<S>;
    // Each row lists all four rules for one state, so a change to any rule shows up as one wrong
    // cell. A cell equal to its row's state means accepted without a move.
    const std::map<S, std::array<R, 4>> matrix = {
        {S::pending, {S::pending, R{}, R{}, S::shutting_down}},
        {S::running, {S::running, S::stopping, S::running, S::shutting_down}},
        {S::shutting_down, {R{}, R{}, R{}, S::shutting_down}},
        {S::terminated, {R{}, R{}, R{}, S::terminated}},
        {S::stopping, {R{}, S::stopping, R{}, S::shutting_down}},
        {S::stopped, {S::pending, S::stopped, R{}, S::shutting_down}},
    };
    const std::array<StateRule, 4> rules = {start_rule, stop_rule, reboot_rule, terminate_rule};
    // Only the first three are used in a message, because the terminate column has no refusal.
    const std::array<std::string, 4> verbs = {"started", "stopped", "rebooted", ""};
    for (const auto& entry : matrix) {
        const S state = entry.first;
        const auto& row = entry.second;
        for (std::size_t r = 0; r < rules.size(); ++r) {
            // Names the state and rule in the output, as the checks below run for many cells from
            // the same lines.
            SCOPED_TRACE(std::string(models::ec2::instance::state_name(state)) + " rule " + std::to_string(r));
            if (row[r]) {
                EXPECT_EQ(rules[r](state, "i-1"), *row[r]);
                continue;
            }
            const auto error = error_of([&] { rules[r](state, "i-1"); });
            EXPECT_EQ(error.code, "IncorrectInstanceState");
            EXPECT_EQ(error.status, 400);
            EXPECT_EQ(error.message, "The instance 'i-1' is not in a state from which it can be " + verbs[r] + ".");
        }
    }
}

TEST(Ec2Instances, MovedToSetsOrClearsTheReasonOnlyWhenTheStateMoves) {
    Instance base = t::instance("i-1", "subnet-1", "vpc-1", S::stopped);
    // A reason that no rule sets, so that keeping it, replacing it and clearing it can all be told
    // apart.
    base.state_reason = StateReason::internal("old");
    const std::vector<std::tuple<S, S, std::optional<StateReason>>> cases = {
        {S::running, S::stopping, StateReason::user_shutdown()},
        {S::running, S::shutting_down, StateReason::user_shutdown()},
        {S::stopped, S::pending, std::nullopt},
        {S::stopped, S::stopped, StateReason::internal("old")},
    };
    // The instance passed in is stopped in each case, even where the change says it came from
    // running: moved_to has to go by the change alone.
    for (const auto& [from, to, reason] : cases) {
        Instance moved = moved_to(base, {"i-1", from, to});
        EXPECT_EQ(moved.state, to);
        EXPECT_EQ(moved.state_reason, reason);
        // Puts the two fields that may differ back to their old values; if the whole then equals
        // the base, no other field was touched.
        moved.state = base.state;
        moved.state_reason = base.state_reason;
        EXPECT_EQ(moved, base);
    }
}

// A new world is built for each test, so IDs, addresses and queued jobs do not carry over from one
// test to the next.
struct Ec2Launch : ::testing::Test {
    t::InstanceWorld w;
};

TEST_F(Ec2Launch, PlacesPendingInstancesWithAddressesRecordsAndOneBootJobEach) {
    auto r = w.request(2, 2);
    r.key_name = "k1";
    r.user_data = models::base64::encode("echo hi");
    r.tags = {{"Name", "a"}};
    w.clock->advance(std::chrono::milliseconds(1500));
    const auto reservation = w.launch(r);
    EXPECT_EQ(reservation.owner_id, t::ec2_account);
    EXPECT_EQ(reservation.reservation_id.substr(0, 2), "r-");
    ASSERT_EQ(reservation.instances.size(), 2u);
    for (std::uint32_t i = 0; i < 2; ++i) {
        const Instance& made = reservation.instances[i];
        // The answer must match the stored record in full, not just in the fields checked below.
        EXPECT_EQ(made, w.get(made.id));
        EXPECT_EQ(made.state, S::pending);
        EXPECT_EQ(made.launch_index, i);
        // The subnet's first four addresses are reserved, so the first instance gets .4 and the
        // second the next one up.
        EXPECT_EQ(made.private_ip_address, i == 0 ? "10.0.1.4" : "10.0.1.5");
        EXPECT_EQ(made.reservation_id, reservation.reservation_id);
        // The request names no group, so the VPC's "default" group is filled in.
        EXPECT_EQ(made.groups, (std::vector<GroupRef>{{"sg-1", "default"}}));
        EXPECT_EQ(made.architecture, "x86_64");
        EXPECT_EQ(made.key_name, "k1");
        EXPECT_EQ(made.tags, r.tags);
        EXPECT_EQ(w.history(made.id),
                  std::vector<std::string>{"Accepted Succeeded ami-0debian12 (quoravin/debian-12), "
                                           "t3.micro: 2 vCPU, 1024 MiB"});
    }
    // One probe for the whole launch, not one for each instance.
    EXPECT_EQ(w.machines->probe_limits, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(300)});
    // Up to here nothing has booted: both jobs are queued and the instances were answered as
    // pending.
    ASSERT_EQ(w.jobs->queued.size(), 2u);
    EXPECT_EQ(w.jobs->run_all(), 2u);
    ASSERT_EQ(w.machines->launched.size(), 2u);
    const auto& spec = w.machines->launched[0];
    EXPECT_EQ(spec.name, reservation.instances[0].id);
    EXPECT_EQ(spec.owner.text(), "/srv/q");
    EXPECT_EQ(spec.image, "quoravin/debian-12");
    EXPECT_EQ(spec.user_data, "echo hi");
    EXPECT_EQ(spec.cpus, 2u);
    EXPECT_EQ(spec.memory_mib, 1024u);
    // The machine gets the prefix length of its subnet along with the address, while the stored
    // instance has the address alone.
    EXPECT_EQ(spec.address, "10.0.1.4/24");
    // Parses the record that the machine carries, to show that the instance and its subnet can be
    // read back from it.
    const auto record = models::ec2::record::InstanceRecord::parse(spec.record);
    EXPECT_EQ(record.instance.id, spec.name);
    EXPECT_EQ(record.subnet.id, "subnet-1");
    EXPECT_EQ(w.machines->files[0].contents, "ssh-ed25519 AAAA\n");
    // The boot job, not the launch, makes the instance running.
    EXPECT_EQ(w.get(spec.name).state, S::running);
}

TEST_F(Ec2Launch, RefusalsPlaceNothingAndStartNoJob) {
    struct Case {
        std::string name;
        std::function<void(LaunchRequest&)> change;
        std::string code;
        bool after_preflight = false;
    };
    // Each case spoils one thing in an otherwise good request, apart from "min 0", which also
    // names an unknown image: the count error must win, as counts are checked first. The zone
    // cases separate a zone the region lacks from one it has, which gets as far as the missing
    // default VPC. "no room" asks for 252 where a /24 leaves 256 - 5 = 251.
    const std::vector<Case> cases = {
        {"min 0", [](LaunchRequest& r) { r.min_count = 0; r.image_id = "ami-none"; }, "InvalidParameterValue"},
        {"unknown image", [](LaunchRequest& r) { r.image_id = "ami-none"; }, "InvalidAMIID.NotFound"},
        {"unknown type", [](LaunchRequest& r) { r.instance_type = "x9.huge"; }, "InvalidParameterValue"},
        {"unpadded user data", [](LaunchRequest& r) { r.user_data = "ZWNobyBoaQ"; }, "InvalidParameterValue"},
        {"no subnet", [](LaunchRequest& r) { r.subnet_id.reset(); }, "VPCIdNotSpecified"},
        {"no subnet, a zone of the region", [](LaunchRequest& r) { r.subnet_id.reset(); r.availability_zone = "us-east-1b"; }, "VPCIdNotSpecified"},
        {"a zone the region lacks", [](LaunchRequest& r) { r.subnet_id.reset(); r.availability_zone = "us-east-1z"; }, "InvalidParameterValue"},
        {"unknown subnet", [](LaunchRequest& r) { r.subnet_id = "subnet-9"; }, "InvalidSubnetID.NotFound"},
        {"group of another VPC", [](LaunchRequest& r) { r.security_group_ids = {"sg-9"}; }, "InvalidParameter"},
        {"unknown group", [](LaunchRequest& r) { r.security_group_ids = {"sg-7"}; }, "InvalidGroup.NotFound"},
        {"unknown group name", [](LaunchRequest& r) { r.security_group_names = {"db"}; }, "InvalidGroup.NotFound"},
        {"unknown key", [](LaunchRequest& r) { r.key_name = "k9"; }, "InvalidKeyPair.NotFound"},
        {"no room", [](LaunchRequest& r) { r.min_count = 252; r.max_count = 252; }, "InsufficientFreeAddressesInSubnet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a good request each time, so one case's change cannot cause the next one's
        // error.
        auto r = w.request();
        c.change(r);
        EXPECT_EQ(error_of([&] { w.launch(r); }).code, c.code);
    }
    // No resolver is installed in this world, so even a plausible profile name is refused.
    EXPECT_EQ(error_of([&] { w.instances.launch_with_profile(w.east, w.request(), "p", std::nullopt); }).message,
              "Invalid IAM instance profile name or ARN");
    EXPECT_TRUE(w.machines->probe_limits.empty());  // every check came before the preflight
    // From here the host does not answer, so a request that passes all the checks is refused by
    // the preflight.
    w.machines->answers = false;
    const auto refused = error_of([&] { w.launch(w.request()); });
    EXPECT_EQ(refused.code, "InsufficientInstanceCapacity");
    EXPECT_EQ(refused.status, 500);
    // Covers all the refusals above at once: none has left an instance behind.
    EXPECT_EQ(w.instance_count(), 0u);
    EXPECT_TRUE(w.jobs->queued.empty());
}

TEST_F(Ec2Launch, EachLaunchIsKeptBeforeTheAnswerUntilItsMachineHoldsItsRecord) {
    test_support::TempDirectory dir;
    const auto journal = std::make_shared<const clients::launches::LaunchJournal>(dir / "launches");
    const auto keeper = std::make_shared<const keeper::Keeper>(w.machines, journal);
    // The boot jobs need the same keeper as the Instances object, as one side keeps the launch and
    // the other drops it from the journal. It is set on a copy, so the world's own work stays
    // without one.
    auto work = w.work;
    work.with_keeper(keeper);
    Instances instances(w.ledger,
                        models::ec2::catalog::ImageCatalog({{"ami-0debian12", "quoravin/debian-12"}}, "x86_64"),
                        t::ec2_account, clients::machines::MachineOwner("/srv/q"), w.preflight, work,
                        std::make_shared<services::ids::SequentialIds>(), w.clock, w.jobs);
    instances.with_keeper(keeper);
    auto r = w.request(2, 2);
    r.key_name = "k1";
    const auto made = instances.launch_with_profile(w.east, r, std::nullopt, std::nullopt).instances;
    ASSERT_EQ(made.size(), 2u);
    // Answered with both kept, each as its boot makes it, and each kept until its machine is made.
    std::vector<clients::machines::MachineSpec> kept;
    // Reads each entry's launch as a machine spec; std::get throws if an entry holds anything
    // else, which would fail the test.
    for (const auto& entry : journal->entries()) kept.push_back(std::get<clients::machines::MachineSpec>(entry.launch));
    ASSERT_EQ(kept.size(), 2u);
    // Counts the journal's entries at the moment each machine is made. The first boot still sees
    // both launches and the second sees one, so {2, 1} shows that a launch leaves the journal
    // after its machine is made and not before.
    std::vector<std::size_t> kept_at_launch;
    w.machines->on_launch = [&](const clients::machines::MachineSpec&) {
        kept_at_launch.push_back(journal->entries().size());
    };
    EXPECT_EQ(w.jobs->run_all(), 2u);
    // What was kept equals what was launched, spec for spec, so a launch taken up from the journal
    // would make the same machines.
    EXPECT_EQ(w.machines->launched, kept);
    EXPECT_EQ(kept_at_launch, (std::vector<std::size_t>{2, 1}));
    EXPECT_TRUE(journal->entries().empty());
    EXPECT_EQ(w.get(made[1].id).state, S::running);

    // A termination answered before the machine exists goes with the launch (a kill then
    // forgets the instance); the boot tears the machine down and the launch leaves the journal.
    const auto doomed = instances.launch_with_profile(w.east, w.request(), std::nullopt, std::nullopt).instances[0].id;
    instances.terminate(w.east, {doomed});
    ASSERT_EQ(journal->entries().size(), 1u);
    // The instance has no machine to carry the note, so the requested state is written to the kept
    // launch.
    EXPECT_EQ(journal->entries()[0].notes.requested_state, "terminated");
    w.jobs->run_all();
    EXPECT_TRUE(journal->entries().empty());
    EXPECT_EQ(w.get(doomed).state, S::terminated);

    // A launch that fails for good leaves nothing kept; one that cannot be kept is not answered.
    w.machines->launch_failure = "Error: no space";
    (void)instances.launch_with_profile(w.east, w.request(), std::nullopt, std::nullopt);
    // Kept at the answer even though its boot is going to fail; the failure becomes known only
    // when the job runs.
    EXPECT_EQ(journal->entries().size(), 1u);
    w.jobs->run_all();
    EXPECT_TRUE(journal->entries().empty());
    std::filesystem::remove_all(dir / "launches");
    // A plain file now stands where the journal keeps its directory, so the next launch cannot be
    // written there.
    std::ofstream(dir / "launches") << "a file where the directory was";
    // Taken now because earlier launches, the failed one among them, may still be in the ledger.
    // What matters is that the refused launch adds nothing.
    const auto count = w.instance_count();
    const auto refusal = error_of([&] { instances.launch_with_profile(w.east, w.request(), std::nullopt, std::nullopt); });
    EXPECT_EQ(refusal.code, "InternalFailure");
    // The message names an instance, so the launch had got as far as being placed before keeping
    // failed. The unchanged count below then shows that the placement was taken back.
    EXPECT_NE(refusal.message.find("cannot keep the launch of instance i-"), std::string::npos) << refusal.message;
    EXPECT_EQ(w.instance_count(), count);
    EXPECT_TRUE(w.jobs->queued.empty());
}

// Knows the profile "p" by name only.
class OneProfile final : public invocation::InstanceProfiles {
  public:
    IamInstanceProfile resolve(const std::optional<std::string>& name,
                               const std::optional<std::string>& arn) const override {
        // Accepts the name only when no ARN comes with it, which lets the test see that both
        // arguments reach the resolver.
        if (name == "p" && !arn) return {"arn:aws:iam::123456789012:instance-profile/p", "AIPA1"};
        throw AwsError("InvalidParameterValue", "Invalid IAM instance profile name or ARN", 400);
    }
};

TEST_F(Ec2Launch, TheNamedProfileResolvesThroughTheInstalledResolver) {
    w.instances.with_instance_profiles(std::make_shared<OneProfile>());
    const auto made = w.instances.launch_with_profile(w.east, w.request(), "p", std::nullopt).instances[0];
    EXPECT_EQ(made.iam_instance_profile,
              (IamInstanceProfile{"arn:aws:iam::123456789012:instance-profile/p", "AIPA1"}));
    // The profile is resolved before anything is placed, so this refusal leaves the count at the
    // one instance launched above.
    EXPECT_EQ(error_of([&] { w.instances.launch_with_profile(w.east, w.request(), "p", "arn:x"); }).message,
              "Invalid IAM instance profile name or ARN");
    EXPECT_EQ(w.instance_count(), 1u);
}

TEST_F(Ec2Launch, GroupsByIdAndNameAreListedAsNamed) {
    auto r = w.request();
    // This group is also the one named "web" below, so it is asked for twice.
    r.security_group_ids = {"sg-2"};
    r.security_group_names = {"web", "default"};
    // Groups given by ID come before those given by name, and the repeated one stays in the list
    // twice. "default" is here because it was named, not because it was filled in.
    EXPECT_EQ(w.launch(r).instances[0].groups,
              (std::vector<GroupRef>{{"sg-2", "web"}, {"sg-2", "web"}, {"sg-1", "default"}}));
}

TEST_F(Ec2Launch, AddressesSkipTheReservedAndTakenAndReuseFreedOnes) {
    // .4 and .6 held by live instances, .5 by a terminated one: free from .5 on, but not .6.
    auto held = [&](std::string id, std::string address, S state) {
        Instance i = t::instance(std::move(id), "subnet-1", "vpc-1", state);
        i.private_ip_address = std::move(address);
        w.put(i);
    };
    held("i-a", "10.0.1.4", S::running);
    held("i-b", "10.0.1.6", S::stopped);
    held("i-c", "10.0.1.5", S::terminated);
    // The first gets .5, since a terminated instance does not hold its address. The search then
    // goes on from .6, finds it held by a stopped instance, which still counts, and gives the
    // second .7.
    const auto first = w.launch(w.request(2, 2)).instances;
    EXPECT_EQ(first[0].private_ip_address, "10.0.1.5");
    EXPECT_EQ(first[1].private_ip_address, "10.0.1.7");
    // Terminating frees the address for the next launch.
    w.set_state("i-a", S::terminated);
    // The lowest free address is used again at once: .4 has just been freed.
    EXPECT_EQ(w.launch(w.request()).instances[0].private_ip_address, "10.0.1.4");
    // Now .4 to .7 are all held, so the next launch goes above them.
    EXPECT_EQ(w.launch(w.request()).instances[0].private_ip_address, "10.0.1.8");
}

TEST_F(Ec2Launch, ASmallSubnetHoldsItsSizeLessFiveAndCountsOnlyLiveInstancesOfIt) {
    w.ledger->update(w.east, [](ledger::Editor& e) {
        auto small = t::subnet("subnet-2", "vpc-1");
        small.cidr = t::block(0, 2, 28);
        e.insert_new("subnet-2", small);
        // Live, but in the other subnet; if it were counted here, only 10 instances would fit.
        auto other = t::instance("i-other", "subnet-1", "vpc-1", S::running);
        e.insert_new("i-other", other);
    });
    // The maximum is above what fits while the minimum is met, so the launch is cut down to the
    // free room and not refused.
    auto r = w.request(1, 20);
    r.subnet_id = "subnet-2";
    const auto placed = w.launch(r).instances;
    ASSERT_EQ(placed.size(), 11u);
    EXPECT_EQ(placed.front().private_ip_address, "10.0.2.4");
    EXPECT_EQ(placed.back().private_ip_address, "10.0.2.14");
    EXPECT_EQ(placed.back().launch_index, 10u);
    // With no address left even a minimum of one cannot be met.
    EXPECT_EQ(error_of([&] { w.launch(r); }).code, "InsufficientFreeAddressesInSubnet");
    w.set_state(placed[3].id, S::terminated);
    const auto again = w.launch(r).instances;
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].private_ip_address, placed[3].private_ip_address);
}

struct Ec2StateChanges : ::testing::Test {
    Ec2StateChanges() {
        for (const auto& [id, state] : std::vector<std::pair<std::string, S>>{
                 {"i-run", S::running}, {"i-run2", S::running}, {"i-pend", S::pending}, {"i-stop", S::stopped}}) {
            // One instance for each starting state that matters, with a second running one for
            // requests that name several. The world is ready here, as members are built before the
            // constructor's body runs.
            w.put(t::instance(id, "subnet-1", "vpc-1", state));
        }
    }
    t::InstanceWorld w;
};

TEST_F(Ec2StateChanges, StopMovesRunningAndNamesARepeatedInstanceTwiceWithOneJob) {
    const auto changes = w.instances.stop(w.east, {"i-run", "i-stop", "i-run"});
    // One entry for each ID in the order asked. Both entries for the repeated instance read
    // running to stopping, because the plan is made before anything is edited.
    EXPECT_EQ(changes, (std::vector<StateChange>{
                           {"i-run", S::running, S::stopping}, {"i-stop", S::stopped, S::stopped},
                           {"i-run", S::running, S::stopping}}));
    EXPECT_EQ(w.get("i-run").state_reason, StateReason::user_shutdown());
    // The instance already stopped and the repeated ID add no jobs.
    EXPECT_EQ(w.jobs->run_all(), 1u);
    EXPECT_EQ(w.machines->calls, std::vector<std::string>{"stop i-run"});
}

TEST_F(Ec2StateChanges, EachMoveIsKeptOnItsMachineBeforeTheAnswerOrTakenBack) {
    // Made without a launch journal, so notes go to machines only. The timer is the test's own,
    // which records the waits so that they can be counted.
    auto keeper = std::make_shared<const keeper::Keeper>(w.machines, nullptr, w.timer);
    w.instances.with_keeper(keeper);
    for (const auto* id : {"i-run", "i-run2", "i-stop"}) w.machines->machines[id] = clients::machines::MachineState::Running;
    // A machine another operation holds (a reboot under way) is waited for.
    w.machines->note_busy = 2;
    w.instances.stop(w.east, {"i-run"});
    // Two busy answers cost exactly two waits of one step, and then the note succeeds.
    EXPECT_EQ(w.timer->sleeps, (std::vector<std::chrono::nanoseconds>(2, keeper::Keeper::busy_step)));
    w.instances.terminate(w.east, {"i-run2"});
    w.instances.start(w.east, {"i-stop"});
    // What is noted is the end state asked for, not the one passed through: stopping is noted as
    // "stopped", shutting-down as "terminated" and pending as "running".
    EXPECT_EQ(w.machines->notes["i-run"].requested_state, "stopped");
    EXPECT_EQ(w.machines->notes["i-run2"].requested_state, "terminated");
    EXPECT_EQ(w.machines->notes["i-stop"].requested_state, "running");
    // A launch still under way has no machine yet: its boot keeps what was asked.
    EXPECT_EQ(w.instances.terminate(w.east, {"i-pend"})[0].current, S::shutting_down);
    EXPECT_FALSE(w.machines->notes.contains("i-pend"));

    // A host that cannot keep it: the move is not acknowledged and nothing moved stays moved.
    const auto queued = w.jobs->queued.size();
    w.machines->note_failure = "Error: LXD is down";
    const auto refusal = error_of([&] { w.instances.terminate(w.east, {"i-stop"}); });
    EXPECT_EQ(refusal.code, "InternalFailure");
    EXPECT_NE(refusal.message.find("i-stop"), std::string::npos);
    // Pending is where the start above left it, so the failed termination went back to the state
    // just before it and not to the stopped state the test began with.
    EXPECT_EQ(w.get("i-stop").state, S::pending);
    EXPECT_EQ(w.jobs->queued.size(), queued);
    // One held past the bound is no better.
    w.machines->note_failure.reset();
    // Far more busy answers than the keeper waits for, so it has to give up at its bound.
    w.machines->note_busy = 1000;
    w.timer->sleeps.clear();
    EXPECT_EQ(error_of([&] { w.instances.terminate(w.east, {"i-stop"}); }).code, "InternalFailure");
    EXPECT_EQ(w.get("i-stop").state, S::pending);
    // The number of waits is the bound divided by the step, so the retries end at the bound and do
    // not go on until the machine is free.
    EXPECT_EQ(w.timer->sleeps.size(), static_cast<std::size_t>(keeper::Keeper::busy_bound / keeper::Keeper::busy_step));
}

TEST_F(Ec2StateChanges, AMachineALaunchMakesBetweenTheNoteAndTheLookTakesTheNote) {
    auto keeper = std::make_shared<const keeper::Keeper>(w.machines, nullptr, w.timer);
    w.instances.with_keeper(keeper);
    // The launch makes its machine outside the instance's hold: just after the note found none.
    w.machines->on_info = [&](const std::string& id) {
        // The hook plays the part of a boot running at the same time, so it takes the machines'
        // lock before adding one.
        std::lock_guard lock(w.machines->mutex);
        w.machines->machines[id] = clients::machines::MachineState::Running;
    };
    EXPECT_EQ(w.instances.terminate(w.east, {"i-pend"})[0].current, S::shutting_down);
    // The first try found no machine and this one appeared before the keeper looked, so the note
    // must have been tried again. Otherwise the machine would come up with no word of the
    // termination.
    EXPECT_EQ(w.machines->notes["i-pend"].requested_state, "terminated");
}

TEST_F(Ec2StateChanges, RefusalsChangeNothingAndStartNoJob) {
    // Each case with IDs puts a good one before the bad one, so a rule applied one instance at a
    // time would leave the first changed. In the start case the first three IDs are all acceptable
    // and only the unknown last one refuses. The empty lists must be refused before anything is
    // looked up.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { w.instances.stop(w.east, {"i-run", "i-pend"}); }, "IncorrectInstanceState"},
        {[&] { w.instances.stop(w.east, {"i-run", "i-nope"}); }, "InvalidInstanceID.NotFound"},
        {[&] { w.instances.reboot(w.east, {"i-run", "i-stop"}); }, "IncorrectInstanceState"},
        {[&] { w.instances.start(w.east, {"i-stop", "i-run2", "i-pend", "i-gone"}); }, "InvalidInstanceID.NotFound"},
        {[&] { w.instances.terminate(w.east, {}); }, "MissingParameter"},
        {[&] { w.instances.start(w.east, {}); }, "MissingParameter"},
    };
    for (const auto& [call, code] : cases) EXPECT_EQ(error_of(call).code, code);
    EXPECT_EQ(w.get("i-run").state, S::running);
    EXPECT_EQ(w.get("i-stop").state, S::stopped);
    EXPECT_TRUE(w.jobs->queued.empty());
    // The refused starts never reached the host: the plan is tried on a read before the preflight.
    EXPECT_TRUE(w.machines->probe_limits.empty());
}

TEST_F(Ec2StateChanges, StartRunsThePreflightOnlyWhenAnInstanceReallyStarts) {
    EXPECT_EQ(w.instances.start(w.east, {"i-run"}),
              (std::vector<StateChange>{{"i-run", S::running, S::running}}));
    // Starting a running instance succeeds without a move, so there is no reason to ask the host.
    EXPECT_TRUE(w.machines->probe_limits.empty());
    w.machines->answers = false;
    // One of the two would really start, which is enough to need the host, and the refusal leaves
    // the stopped one as it was.
    EXPECT_EQ(error_of([&] { w.instances.start(w.east, {"i-stop", "i-run"}); }).code,
              "InsufficientInstanceCapacity");
    EXPECT_EQ(w.get("i-stop").state, S::stopped);
    w.machines->answers = true;
    const auto changes = w.instances.start(w.east, {"i-stop", "i-run"});
    EXPECT_EQ(changes[0], (StateChange{"i-stop", S::stopped, S::pending}));
    // One probe for the refused start and one for this one; the start that moved nothing added
    // none.
    EXPECT_EQ(w.machines->probe_limits.size(), 2u);
    EXPECT_EQ(w.jobs->queued.size(), 1u);
}

TEST_F(Ec2StateChanges, TerminateLeavesPendingInstancesToTheirBootJob) {
    const auto changes = w.instances.terminate(w.east, {"i-pend", "i-run", "i-stop"});
    // All three move to shutting-down in the answer, the pending one included; they differ only in
    // who does the machine work.
    for (const auto& change : changes) EXPECT_EQ(change.current, S::shutting_down);
    // Two jobs for three moves: the pending instance gets no teardown job of its own.
    EXPECT_EQ(w.jobs->run_all(), 2u);
    EXPECT_EQ(w.machines->calls, (std::vector<std::string>{"delete i-run", "info i-run", "delete i-stop", "info i-stop"}));
    // The teardown has finished by now, so a second termination is accepted, reports no move and
    // queues nothing.
    EXPECT_EQ(w.instances.terminate(w.east, {"i-run"}),
              (std::vector<StateChange>{{"i-run", S::terminated, S::terminated}}));
    EXPECT_TRUE(w.jobs->queued.empty());
}

TEST_F(Ec2StateChanges, RebootKeepsTheStateAndSubmitsOneJobPerInstance) {
    w.instances.reboot(w.east, {"i-run", "i-run", "i-run2"});
    // A reboot never leaves running, so the submitted job is the only trace of it.
    EXPECT_EQ(w.get("i-run").state, S::running);
    EXPECT_EQ(w.jobs->run_all(), 2u);
}

}  // namespace
}  // namespace quoravin::services::ec2::instances

namespace quoravin::services::ec2::ledger {
namespace {

TEST(Ec2AddressBook, RunsJoinSplitAndCountHolders) {
    AddressBook book;
    // Taken out of order on purpose: 4 and 6 begin as separate runs and 5 joins them. A run is
    // stored as its first address mapped to its last, both included, so the result is 4 to 6 and 9
    // to 9.
    for (std::uint32_t a : {4u, 6u, 5u, 9u}) book.take(a);
    EXPECT_EQ(book.runs, (std::map<std::uint32_t, std::uint32_t>{{4, 6}, {9, 9}}));
    // The search starts inside the run 4 to 6 and lands just past its end.
    EXPECT_EQ(book.lowest_free(4), 7u);
    // A start that lies in a gap is itself the answer.
    EXPECT_EQ(book.lowest_free(8), 8u);
    EXPECT_EQ(book.lowest_free(9), 10u);
    book.take(5);  // a second holder of one address
    book.release(5);
    // One of the two holders of 5 is left, so the address stays held and the run stays whole.
    EXPECT_EQ(book.lowest_free(4), 7u);
    book.release(5);
    // The last holder is gone, so the run splits around 5 into two single addresses.
    EXPECT_EQ(book.runs, (std::map<std::uint32_t, std::uint32_t>{{4, 4}, {6, 6}, {9, 9}}));
    EXPECT_EQ(book.lowest_free(4), 5u);
    book.release(4);
    book.release(7);  // never taken: nothing changes
    EXPECT_EQ(book.lowest_free(4), 4u);
    // With the last holders released no run may be left behind, not even an empty one.
    for (std::uint32_t a : {6u, 9u}) book.release(a);
    EXPECT_TRUE(book.empty());
    EXPECT_TRUE(book.runs.empty());
}

}  // namespace
}  // namespace quoravin::services::ec2::ledger
