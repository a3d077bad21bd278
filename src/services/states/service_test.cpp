#include "services/states/service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "services/ids/id_source.hpp"
#include "services/invocation/function_invocation.hpp"
#include "services/loops/pace.hpp"
#include "services/states/parking.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/refusal.hpp"
#include "test_support/states_walks.hpp"
#include "test_support/thread_background.hpp"

namespace quoravin::services::states::service {
namespace {

using models::states::status_name;
using test_support::Refusal;
using test_support::refusal_of;
using namespace std::chrono_literals;

// Helpers work in this region unless told otherwise; the other one serves to show that a lookup
// elsewhere finds nothing, even with a full and correct ARN.
const Region east{"us-east-1"};
const Region west{"us-west-2"};
// Its account digits are those every service here is built with, and machine_arn spells the same
// ones, so expected ARNs can be written out by hand.
const std::string role = "arn:aws:iam::000000000000:role/sfn";
// The shortest machine that succeeds: its output is its input, and a whole run records four
// events, a number the paging test counts on.
const std::string pass_definition = R"({"StartAt":"P","States":{"P":{"Type":"Pass","End":true}}})";

// Each number of seconds gives a different text, and so a different definition to the service. The
// tests use that to clash with a stored machine, and to count how many parsed definitions are
// kept.
std::string wait_definition(int seconds) {
    return R"({"StartAt":"W","States":{"W":{"Type":"Wait","Seconds":)" + std::to_string(seconds) +
           R"(,"End":true}}})";
}

// Spells the ARN without asking the service, so it can also name a machine that was never created,
// and an expected ARN does not come from the code under test.
std::string machine_arn(const std::string& name, const Region& region = east) {
    return "arn:aws:states:" + region.name() + ":000000000000:stateMachine:" + name;
}

// Leaves out ids, times and details, so a test can compare the whole course of an execution with a
// plain list of names.
std::vector<std::string> event_types(const std::vector<HistoryEvent>& events) {
    std::vector<std::string> types;
    for (const auto& event : events) types.push_back(event.event_type);
    return types;
}

// A function that fails inside its caller with something no service error is.
class BrokenFunctions final : public invocation::FunctionInvocation {
  public:
    invocation::FunctionOutcome invoke(std::string_view, std::string_view,
                                       const nlohmann::json&) const override {
        // Not an AwsError and not an outcome either, so it can reach the execution only through
        // the service's handling of unexpected exceptions.
        throw std::logic_error("the function table is torn");
    }
    void invoke_async(std::string_view, std::string_view, const nlohmann::json&) const override {}
};

// One service on a manual clock and pace; its executions run when the test says, on the test's
// thread (ManualBackground), or on threads of their own (ThreadBackground).
template <class Runner>
struct StatesWorld {
    // Declared before the pace, which is built from it: members are initialised in declaration
    // order. The start time is fixed, so a test can compute expected dates from it.
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(test_support::Walker::start());
    // Shares the clock with the service. Advancing the pace therefore also moves the time that
    // executions record, which the stop date of the parked execution shows.
    std::shared_ptr<loops::ManualPace> pace = std::make_shared<loops::ManualPace>(clock);
    std::shared_ptr<Runner> background = std::make_shared<Runner>();
    std::shared_ptr<StepFunctions> service;

    // Without functions the world suits Pass, Wait and Fail machines; a test with Task states
    // hands in its own.
    explicit StatesWorld(std::shared_ptr<const invocation::FunctionInvocation> functions = {},
                         std::size_t walk_threads = service::walk_threads) {
        // Fills the parts in their declared order up to the pace; the parking threshold and the
        // limits keep their defaults. Since a runner is given, the service makes no pools of its
        // own and every job lands where the test can see it.
        StepFunctionsParts parts{"000000000000",
                                 std::make_shared<ids::SequentialIds>(),
                                 clock,
                                 background,
                                 std::move(functions),
                                 pace};
        // No pool takes its size from this here, but it still bounds the Task calls one role may
        // have under way: with 1, the second call of a role has to wait its turn.
        parts.walk_threads = walk_threads;
        service = std::make_shared<StepFunctions>(std::move(parts));
    }
    // Settles the runner before any member is released: jobs never run are dropped, threads are
    // joined. Tests may therefore leave executions unfinished.
    ~StatesWorld() {
        // In a template only the chosen branch is instantiated, so each runner needs just the one
        // of these two methods that is called on it.
        if constexpr (std::is_same_v<Runner, test_support::ManualBackground>) {
            background->discard_pending();
        } else {
            background->join_all();
        }
    }

    // Region and role are fixed, so two calls with one name differ only in definition or type,
    // which is what the idempotency test varies.
    StateMachine create(const std::string& name, const std::string& definition,
                        MachineType type = MachineType::Standard) {
        return service->create_machine(east, {name, definition, role, type});
    }
};
using World = StatesWorld<test_support::ManualBackground>;

TEST(StatesNames, EdgeList) {
    // Eighty characters of two bytes each, 160 bytes in all. The row that accepts it shows that
    // the limit of 80 counts characters; the next one adds a single letter and is refused as the
    // 81st.
    std::string eighty_two_byte;
    for (int i = 0; i < 80; ++i) eighty_two_byte += "\xC3\xA9";  // é
    struct Row {
        std::string name;
        bool valid;
    };
    // Some literals are split before the "b" because b is a hexadecimal digit: written in one
    // piece, the escape before it would swallow the letter and no longer stand for the intended
    // byte.
    std::vector<Row> rows = {
        {std::string(80, 'a'), true},
        {std::string(81, 'a'), false},
        {eighty_two_byte, true},
        {eighty_two_byte + "a", false},
        {"", false},
        {"a\tb", false},
        {"a\xC2\xA0"
         "b",
         false},  // U+00A0
        {"a\xE2\x80\xA8"
         "b",
         false},  // U+2028
        {"a\xC2\x85"
         "b",
         false},  // U+0085, a control
        {"a\xE3\x80\x80"
         "b",
         false},  // U+3000
        {"a\xFF"
         "b",
         false},  // not UTF-8
        {"ok-name_1.2@+=!'()", true},
    };
    // Each forbidden character sits between two letters, so the refusal is due to the character
    // and not to its place at an end of the name.
    for (const char c : std::string(" \"#$%&*,/:;<>?[\\]^`{|}~")) {
        rows.push_back({std::string("a") + c + "b", false});
    }
    // Twelve rows written out and 23 from the character list, the leading space included. A
    // character lost to a wrong escape in that list would show here instead of quietly going
    // untested.
    ASSERT_EQ(rows.size(), 12u + 23u);
    for (const auto& row : rows) {
        if (row.valid) {
            EXPECT_NO_THROW(valid_name(row.name)) << row.name;
        } else {
            // The whole refusal is compared, and the message repeats the name byte for byte, also
            // where the name is not valid UTF-8.
            EXPECT_EQ(refusal_of([&] { valid_name(row.name); }),
                      (Refusal{"InvalidName", "Invalid Name: '" + row.name + "'", 400}))
                << row.name;
        }
    }
}

TEST(StatesNames, RolesAndArns) {
    EXPECT_NO_THROW(valid_role(role));
    // Each text breaks another part of the rule: a user in place of a role, another partition, a
    // text of exactly 13 bytes that is long enough but has no role, and one that is too short and
    // has no prefix.
    for (const std::string refused :
         {"arn:aws:iam::000000000000:user/ann", "arn:aws-cn:iam::000000000000:role/sfn",
          "arn:aws:iam::", "role/sfn"}) {
        EXPECT_EQ(
            refusal_of([&] { valid_role(refused); }),
            (Refusal{"InvalidArn",
                     "Invalid Arn: 'Resource type not valid in this context: " + refused + "'",
                     400}));
    }
    struct Row {
        std::string arn;
        std::string kind;
        bool valid;
    };
    // The first four rows pair two well-formed ARNs with both kinds, so the kind must match and
    // not merely be a known one. The ARN that ends at "stateMachine" has six fields, one fewer
    // than the seven required; the execution ARN has eight, which shows that more are accepted.
    const std::vector<Row> rows = {
        {machine_arn("m"), "stateMachine", true},
        {"arn:aws:states:us-east-1:000000000000:execution:m:e", "execution", true},
        {"arn:aws:states:us-east-1:000000000000:execution:m:e", "stateMachine", false},
        {machine_arn("m"), "execution", false},
        {"arn:aws:states:us-east-1:000000000000:stateMachine", "stateMachine", false},
        {"arn:aws:lambda:us-east-1:000000000000:stateMachine:m", "stateMachine", false},
        {"arn:aws-cn:states:us-east-1:000000000000:stateMachine:m", "stateMachine", false},
        {"not an arn", "stateMachine", false},
    };
    for (const auto& row : rows) {
        if (row.valid) {
            EXPECT_NO_THROW(valid_arn(row.arn, row.kind)) << row.arn;
        } else {
            EXPECT_EQ(refusal_of([&] { valid_arn(row.arn, row.kind); }),
                      (Refusal{"InvalidArn", "Invalid Arn: '" + row.arn + "'", 400}))
                << row.arn;
        }
    }
}

TEST(StatesMachines, CreationIsIdempotentWithoutComparingTheType) {
    World world;
    const auto first = world.create("m", pass_definition, MachineType::Standard);
    // Time moves on so that a record made anew would carry a later creation date; equality with
    // the first one then shows that the stored record came back.
    world.clock->advance(5s);
    const auto again = world.create("m", pass_definition, MachineType::Express);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again.machine_type, MachineType::Standard);
    // Same name, other definition: here creation is no longer idempotent and is refused instead of
    // replacing the stored text.
    EXPECT_EQ(refusal_of([&] { world.create("m", wait_definition(1)); }),
              (Refusal{"StateMachineAlreadyExists",
                       "State Machine Already Exists: '" + machine_arn("m") + "'", 400}));
    // Another region is another machine; a lookup there finds nothing of the first.
    EXPECT_EQ(refusal_of([&] { world.service->machine(west, first.arn); }),
              (Refusal{"StateMachineDoesNotExist",
                       "State Machine Does Not Exist: '" + first.arn + "'", 400}));
    EXPECT_EQ(world.service->machines(east), std::vector<StateMachine>{first});
    EXPECT_TRUE(world.service->machines(west).empty());
}

TEST(StatesMachines, RefusedCreationsAndUpdatesStoreNothing) {
    World world;
    const auto machine = world.create("m", pass_definition);
    // The Pass state has neither Next nor End. The JSON itself is well formed, so the refusal
    // comes from the rules of the definition language and carries the parser's sentence inside the
    // service's own.
    const auto missing_next = R"({"StartAt":"P","States":{"P":{"Type":"Pass"}}})";
    const auto refused = refusal_of([&] { world.create("n", missing_next); });
    EXPECT_EQ(refused.code, "InvalidDefinition");
    EXPECT_EQ(refused.message,
              "Invalid State Machine Definition: 'State 'P' must have exactly one of Next or End'");
    // "bad" is no ARN either, yet the missing parameter is what gets reported: that check comes
    // before the one of the ARN.
    EXPECT_EQ(refusal_of([&] { world.service->update_machine(east, "bad", {}, {}); }),
              (Refusal{"MissingRequiredParameter",
                       "Either the definition or the roleArn must be specified", 400}));
    // One good member does not carry a bad one: the definition is valid, but the role names a
    // user, so the update as a whole is refused.
    EXPECT_EQ(refusal_of([&] {
                  world.service->update_machine(east, machine.arn, pass_definition,
                                                "arn:aws:iam::000000000000:user/u");
              }).code,
              "InvalidArn");
    // Only "m" is listed, with its record as created, so the refused "n" left no entry behind.
    EXPECT_EQ(world.service->machines(east), std::vector<StateMachine>{machine});

    // Sets the update date apart from the creation date, which an update must leave as it was.
    world.clock->advance(7s);
    const auto updated =
        world.service->update_machine(east, machine.arn, wait_definition(1), std::nullopt);
    EXPECT_EQ(updated.creation_date, machine.creation_date);
    EXPECT_EQ(updated.update_date, machine.creation_date + 7s);
    EXPECT_EQ(updated.definition, wait_definition(1));
    // What the update returned is also what a later lookup reads, so the answer is no separate
    // copy with other contents.
    EXPECT_EQ(world.service->machine(east, machine.arn), updated);
}

// An update works on the stored record under the catalog's lock: one that comes after a delete
// does not bring the machine back, and two updates of different members both hold.
TEST(StatesMachines, UpdatesNeitherReviveADeletedMachineNorUndoEachOther) {
    World world;
    const auto machine = world.create("m", pass_definition);
    // The accessor gives a const reference, but the service holds the catalog as a non-const
    // object, so casting the const away is well defined. Going to the catalog directly leaves out
    // the service's own checks and shows what the catalog alone guarantees.
    auto& catalog = const_cast<catalog::Catalog&>(world.service->catalog());
    const std::string other_role = "arn:aws:iam::000000000000:role/other";
    // Changes only the definition; the next call changes only the role. The record returned by the
    // second must hold both, which it would not if an update wrote back a copy read before the
    // first.
    catalog.update_machine(east, machine.arn, wait_definition(1), std::nullopt,
                           machine.update_date);
    const auto both =
        catalog.update_machine(east, machine.arn, std::nullopt, other_role, machine.update_date);
    EXPECT_EQ(both.definition, wait_definition(1));
    EXPECT_EQ(both.role_arn, other_role);
    // The region given decides where to look, not the one spelled in the ARN: the machine exists
    // in the east and is still unknown here.
    EXPECT_EQ(refusal_of([&] {
                  catalog.update_machine(west, machine.arn, pass_definition, std::nullopt,
                                         machine.update_date);
              }).code,
              "StateMachineDoesNotExist");
    world.service->delete_machine(east, machine.arn);
    // An update that stored its record without finding one first would bring the deleted machine
    // back at this point.
    EXPECT_EQ(refusal_of([&] {
                  catalog.update_machine(east, machine.arn, pass_definition, std::nullopt,
                                         machine.update_date);
              }).code,
              "StateMachineDoesNotExist");
    EXPECT_TRUE(world.service->machines(east).empty());
}

// A parsed definition is kept only while a machine has its text: updates and deletes give back
// the ones no machine has any more, and a machine's executions still start.
TEST(StatesMachines, ParsedDefinitionsAreKeptOnlyForStoredMachines) {
    World world;
    const auto first = world.create("m1", pass_definition);
    // A second machine with the same text shares the parsed definition, hence one kept for two
    // machines.
    world.create("m2", pass_definition);
    EXPECT_EQ(world.service->parsed_definitions(), 1u);
    // Each round replaces the text of the round before, which no machine has any longer, so the
    // definitions for 1 to 4 seconds are dropped on the way and only the one for 5 stays beside
    // the Pass text.
    for (int n = 1; n <= 5; ++n) {
        world.service->update_machine(east, first.arn, wait_definition(n), std::nullopt);
    }
    // The text the second machine still has, and the first one's newest.
    EXPECT_EQ(world.service->parsed_definitions(), 2u);
    // A change of role alone leaves the text in use, so its parsed definition must be neither
    // dropped nor doubled.
    world.service->update_machine(east, first.arn, std::nullopt,
                                  "arn:aws:iam::000000000000:role/other");
    EXPECT_EQ(world.service->parsed_definitions(), 2u);
    // Machines are listed in ascending ARN order, so the last is "m2". With it goes the only
    // remaining holder of the Pass text.
    world.service->delete_machine(east, world.service->machines(east).back().arn);
    EXPECT_EQ(world.service->parsed_definitions(), 1u);
    // Starting takes the definition already kept for the machine, so the count does not grow.
    world.service->start_execution(east, first.arn, "run", std::nullopt);
    EXPECT_EQ(world.service->parsed_definitions(), 1u);
    // The execution is still queued at this point, yet it does not keep the text counted: only
    // stored machines do.
    world.service->delete_machine(east, first.arn);
    EXPECT_EQ(world.service->parsed_definitions(), 0u);
}

TEST(StatesExecutions, StartChecksInOrderAndLeavesNothingBehind) {
    World world;
    const auto machine = world.create("m", pass_definition);
    struct Row {
        std::string arn;
        std::optional<std::string> name;
        std::optional<std::string> input;
        std::string code;
    };
    // Each row mends one fault of the row before and leaves the later ones in, so the code that
    // comes back shows which check runs first: ARN, then machine, then input, then name. The last
    // row has a readable input and only the name is wrong.
    const std::vector<Row> rows = {
        {"arn:aws:states:us-east-1:000000000000:execution:m:e", "bad name", R"({"a":)",
         "InvalidArn"},
        {machine_arn("gone"), "bad name", R"({"a":)", "StateMachineDoesNotExist"},
        {machine.arn, "bad name", R"({"a":)", "InvalidExecutionInput"},
        {machine.arn, "bad name", "{}", "InvalidName"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(refusal_of([&] {
                      world.service->start_execution(east, row.arn, row.name, row.input);
                  }).code,
                  row.code);
    }
    // Searching from position 0 for the prefix and expecting 0 tests how the message begins; the
    // rest is the JSON parser's wording and is left open.
    EXPECT_EQ(refusal_of([&] {
                  world.service->start_execution(east, machine.arn, "e", R"({"a":)");
              }).message.rfind("Invalid State Machine Execution Input: '", 0),
              0u);
    // Refused starts must leave neither a record in the list nor a walk on the runner.
    EXPECT_TRUE(world.service->executions(east, machine.arn, std::nullopt).empty());
    EXPECT_EQ(world.background->pending(), 0u);
}

TEST(StatesExecutions, SameNameIsIdempotentOnlyWhileRunningWithTheSameInput) {
    World world;
    const auto machine = world.create("m", pass_definition);
    // The parentheses next to the quotes belong to the raw string, so the input is the text inside
    // them with its leading and trailing space. The execution keeps it exactly so.
    const auto first = world.service->start_execution(east, machine.arn, "e", R"( [ 1, 2 ] )");
    EXPECT_EQ(first.input, " [ 1, 2 ] ");
    EXPECT_EQ(world.service->start_execution(east, machine.arn, "e", R"( [ 1, 2 ] )"), first);
    // Two starts, one queued walk: the repeated one only returned the running execution.
    EXPECT_EQ(world.background->pending(), 1u);
    const auto exists = Refusal{"ExecutionAlreadyExists",
                                "Execution Already Exists: '" + first.execution_arn + "'", 400};
    // The same JSON value without the spaces is another input: the texts are compared, not the
    // parsed values.
    EXPECT_EQ(refusal_of([&] { world.service->start_execution(east, machine.arn, "e", "[1,2]"); }),
              exists);
    world.background->run_all();
    EXPECT_EQ(world.service->execution(east, first.execution_arn).status,
              ExecutionStatus::Succeeded);
    // Once the execution has ended its name stays taken, even for the very same input.
    EXPECT_EQ(refusal_of(
                  [&] { world.service->start_execution(east, machine.arn, "e", R"( [ 1, 2 ] )"); }),
              exists);
    const auto history = world.service->history(east, first.execution_arn);
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.front().event_type, "ExecutionStarted");
    // The event and the output hold the compact form of the parsed input, while the execution's
    // own input keeps the caller's spacing.
    EXPECT_EQ(history.front().details["input"], "[1,2]");
    EXPECT_EQ(history.front().details["roleArn"], role);
    EXPECT_EQ(world.service->execution(east, first.execution_arn).output, "[1,2]");
}

TEST(StatesExecutions, UnnamedStartsTakeAUuidAndEventBridgeInputIsItsText) {
    World world;
    const auto machine = world.create("m", pass_definition);
    const auto unnamed = world.service->start_execution(east, machine.arn, {}, {});
    EXPECT_EQ(unnamed.name, "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(unnamed.execution_arn,
              "arn:aws:states:us-east-1:000000000000:execution:m:" + unnamed.name);
    EXPECT_EQ(unnamed.input, "{}");
    // A null pointer becomes JSON null, which is an input like any other: its text "null" is used,
    // not the "{}" that stands in for a missing input.
    world.service->start("us-east-1", machine.arn, nullptr);
    // The clock has not moved between the two starts, so their start dates alone cannot give the
    // expected order, newest first.
    const auto listed = world.service->executions(east, machine.arn, std::nullopt);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].input, "null");  // newest first
    EXPECT_EQ(listed[1], unnamed);
}

TEST(StatesExecutions, DeletingTheMachineLetsItsExecutionsFinish) {
    World world;
    const auto machine = world.create("m", pass_definition);
    const auto execution = world.service->start_execution(east, machine.arn, "e", R"({"a":1})");
    // The walk is queued but has not begun, so it has to finish with what it was given at the
    // start; the machine's record is gone by the time it runs.
    world.service->delete_machine(east, machine.arn);
    world.background->run_all();
    const auto settled = world.service->execution(east, execution.execution_arn);
    EXPECT_EQ(settled.status, ExecutionStatus::Succeeded);
    EXPECT_EQ(settled.output, R"({"a":1})");
    const auto missing = Refusal{"StateMachineDoesNotExist",
                                 "State Machine Does Not Exist: '" + machine.arn + "'", 400};
    // Listing needs the machine to exist, although its execution can still be read by its own ARN.
    EXPECT_EQ(refusal_of([&] { world.service->executions(east, machine.arn, std::nullopt); }),
              missing);
    EXPECT_EQ(refusal_of([&] { world.service->delete_machine(east, machine.arn); }), missing);
    // A machine of the same name gets the same ARN, and the earlier execution is listed under it
    // again.
    world.create("m", pass_definition);
    EXPECT_EQ(world.service->executions(east, machine.arn, std::nullopt),
              std::vector<Execution>{settled});
    EXPECT_TRUE(world.service->executions(east, machine.arn, ExecutionStatus::TimedOut).empty());
    EXPECT_EQ(refusal_of([&] { world.service->execution(west, execution.execution_arn); }),
              (Refusal{"ExecutionDoesNotExist", "Execution does not exist", 400}));
    EXPECT_EQ(refusal_of([&] { world.service->history(west, execution.execution_arn); }).code,
              "ExecutionDoesNotExist");
}

// Stop and settle race only for the status: whichever comes first decides it.
TEST(StatesExecutions, StopAndSettleInEitherOrder) {
    {
        World world;  // the stop first: the walk sees it and its end is dropped
        const auto machine = world.create("m", pass_definition);
        const auto started = world.service->start_execution(east, machine.arn, "e", {});
        const auto stopped =
            world.service->stop_execution(east, started.execution_arn, "", std::nullopt);
        EXPECT_EQ(stopped.status, ExecutionStatus::Aborted);
        EXPECT_EQ(stopped.error, "");
        EXPECT_EQ(stopped.cause, std::nullopt);
        // The walk was queued before the stop and still gets its turn here. It must record
        // nothing: the history stays at the start and the abort, without a state entered.
        world.background->run_all();
        EXPECT_EQ(world.service->execution(east, started.execution_arn), stopped);
        EXPECT_EQ(event_types(world.service->history(east, started.execution_arn)),
                  (std::vector<std::string>{"ExecutionStarted", "ExecutionAborted"}));
    }
    {
        World world;  // the settle first: the stop changes nothing
        const auto machine = world.create("m", pass_definition);
        const auto started = world.service->start_execution(east, machine.arn, "e", {});
        world.background->run_all();
        const auto settled = world.service->execution(east, started.execution_arn);
        EXPECT_EQ(settled.status, ExecutionStatus::Succeeded);
        // Error and cause are given but must be ignored, since the execution has already
        // succeeded; what comes back equals the settled record.
        EXPECT_EQ(world.service->stop_execution(east, started.execution_arn, "Halted", "bye"),
                  settled);
        const auto types = event_types(world.service->history(east, started.execution_arn));
        EXPECT_EQ(types.back(), "ExecutionSucceeded");
        EXPECT_EQ(std::count(types.begin(), types.end(), "ExecutionAborted"), 0);
    }
    {
        // At the catalog: a settle after a stop records nothing, a stop after a settle neither.
        World world;
        const auto machine = world.create("m", pass_definition);
        const auto started = world.service->start_execution(east, machine.arn, "e", {});
        auto& catalog = const_cast<catalog::Catalog&>(world.service->catalog());
        // Called on the catalog itself, so that stop, settle and stop again follow each other
        // without a walk in between; the queued walk is never run.
        EXPECT_TRUE(
            catalog.stop(east, started.execution_arn, "x", "y", world.clock->now()).changed);
        EXPECT_FALSE(catalog.settle(started.execution_arn, nlohmann::json(1), world.clock->now()));
        EXPECT_FALSE(
            catalog.stop(east, started.execution_arn, "z", {}, world.clock->now()).changed);
        // The first stop's error stands, and the history holds only the start and one abort, so
        // neither later call left a trace.
        EXPECT_EQ(catalog.execution(east, started.execution_arn).error, "x");
        EXPECT_EQ(world.service->history(east, started.execution_arn).size(), 2u);
    }
}

TEST(StatesExecutions, AFailureWithEmptyTextsHasNoErrorOrCause) {
    World world;
    const auto machine = world.create(
        "m", R"({"StartAt":"F","States":{"F":{"Type":"Fail","Error":"","Cause":""}}})");
    const auto started = world.service->start_execution(east, machine.arn, "e", {});
    world.background->run_all();
    const auto failed = world.service->execution(east, started.execution_arn);
    EXPECT_EQ(failed.status, ExecutionStatus::Failed);
    EXPECT_EQ(failed.error, std::nullopt);
    EXPECT_EQ(failed.cause, std::nullopt);
    EXPECT_EQ(world.service->history(east, started.execution_arn).back().details,
              nlohmann::json::object());
}

TEST(StatesExecutions, AFaultInsideTheWalkFailsTheExecution) {
    World world(std::make_shared<BrokenFunctions>());
    const auto machine = world.create(
        "m",
        R"({"StartAt":"T","States":{"T":{"Type":"Task","Resource":"arn:aws:lambda:us-east-1:000000000000:function:f","End":true}}})");
    const auto started = world.service->start_execution(east, machine.arn, "e", {});
    // One call carries the execution to its end: the walk runs up to the Task, the function call
    // is queued from there and run in turn, and the exception thrown in it ends as a failed
    // execution instead of leaving the runner.
    world.background->run_all();
    const auto failed = world.service->execution(east, started.execution_arn);
    EXPECT_EQ(failed.status, ExecutionStatus::Failed);
    EXPECT_EQ(failed.error, "States.Runtime");
    ASSERT_TRUE(failed.cause);
    // The exception's own text has to survive in the cause, as nothing else tells what went wrong;
    // the wording around it is not fixed.
    EXPECT_NE(failed.cause->find("the function table is torn"), std::string::npos);
}

TEST(StatesParking, AStopTakesAParkedExecutionOut) {
    World world;
    // The timer queue's thread is not started in this test, so nothing but the stop can end the
    // wait.
    const auto machine = world.create("m", wait_definition(3600));
    const auto started = world.service->start_execution(east, machine.arn, "e", {});
    world.background->run_all();  // the walk parks and gives its thread back
    EXPECT_EQ(world.service->execution(east, started.execution_arn).status,
              ExecutionStatus::Running);
    world.service->stop_execution(east, started.execution_arn, "Halted", "bye");
    const auto stopped = world.service->execution(east, started.execution_arn);
    EXPECT_EQ(stopped.status, ExecutionStatus::Aborted);
    EXPECT_EQ(stopped.error, "Halted");
    EXPECT_EQ(stopped.cause, "bye");
    EXPECT_EQ(
        event_types(world.service->history(east, started.execution_arn)),
        (std::vector<std::string>{"ExecutionStarted", "WaitStateEntered", "ExecutionAborted"}));
    // Taking the walk out must not hand it to the runner once more: no job is left that would go
    // on with the wait.
    EXPECT_EQ(world.background->pending(), 0u);
}

TEST(StatesParking, AParkedExecutionGoesOnWhenItsTimeComes) {
    StatesWorld<test_support::ThreadBackground> world;
    // Without the timer thread the parked walk would never be taken up again.
    world.service->start_parking();
    const auto machine = world.create("m", wait_definition(7200));
    const auto started = world.service->start_execution(east, machine.arn, "e", R"({"k":1})");
    // No time has passed yet, so a walk that waited on its thread would keep this join from
    // returning. That it returns, with the execution still running, shows that the walk is parked.
    world.background->join_all();  // parked: no thread holds it
    EXPECT_EQ(world.service->execution(east, started.execution_arn).status,
              ExecutionStatus::Running);
    // Makes sure that the timer thread has begun its wait on the pace, so that the advance finds
    // it there.
    world.pace->await_waiting();
    world.pace->advance(7200s);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto status = ExecutionStatus::Running;
    // The timer thread hands the walk back at a moment the test cannot see, so a single join could
    // come too early. The loop joins and looks again until the status changes or ten real seconds
    // are over.
    while (status == ExecutionStatus::Running && std::chrono::steady_clock::now() < deadline) {
        world.background->join_all();
        status = world.service->execution(east, started.execution_arn).status;
        if (status == ExecutionStatus::Running) std::this_thread::yield();
    }
    EXPECT_EQ(status, ExecutionStatus::Succeeded);
    EXPECT_EQ(event_types(world.service->history(east, started.execution_arn)),
              (std::vector<std::string>{"ExecutionStarted", "WaitStateEntered", "WaitStateExited",
                                        "ExecutionSucceeded"}));
    // The end lies exactly 7200 manual seconds after the start, so the recorded date follows the
    // manual clock and not the real time spent in the loop.
    EXPECT_EQ(world.service->execution(east, started.execution_arn).stop_date,
              test_support::Walker::start() + 7200s);
}

// A function whose calls wait at a gate until it opens, counting how many are inside at once;
// with `only`, just the calls of function references that hold it do, the others answer at once.
class GatedFunctions final : public invocation::FunctionInvocation {
  public:
    // Without an argument the filter is empty, and since an empty text is found in every
    // reference, all calls then go to the gate.
    explicit GatedFunctions(std::string only = {}) : only_(std::move(only)) {}

    invocation::FunctionOutcome invoke(std::string_view, std::string_view function,
                                       const nlohmann::json& event) const override {
        // Calls that do not match return before anything is counted, so the counters speak of
        // gated calls only.
        if (function.find(only_) == std::string_view::npos) return invocation::Returned{event};
        std::unique_lock lock(mutex_);
        ++calls_;
        // Raises the number inside and keeps the highest value seen in one step under the lock;
        // sampling from outside could miss the peak.
        most_ = std::max(most_, ++inside_);
        changed_.notify_all();
        // Waiting releases the mutex, so further calls can enter and be counted while this one is
        // held. The gate never closes again, so calls made after it opened pass straight through.
        changed_.wait(lock, [&] { return open_; });
        --inside_;
        return invocation::Returned{event};
    }
    void invoke_async(std::string_view, std::string_view, const nlohmann::json&) const override {}

    bool await_inside(int count) const {
        std::unique_lock lock(mutex_);
        // Gives up after 30 s with false, so a call that never arrives fails the test instead of
        // hanging it.
        return changed_.wait_for(lock, 30s, [&] { return inside_ >= count; });
    }
    void open() const {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    std::pair<int, int> calls_and_most() const {
        // Both numbers are read under one lock and so belong to the same moment.
        const std::lock_guard lock(mutex_);
        return {calls_, most_};
    }

  private:
    std::string only_;
    // The members below are mutable because the interface makes calls const, and calls come from
    // several threads at once; the counters and the gate are touched only with this mutex held.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int inside_ = 0;
    mutable int most_ = 0;
    mutable int calls_ = 0;
    mutable bool open_ = false;
};

TEST(StatesPool, TaskCallsHoldThreadsOfTheServicesOwnPoolAndWaitTheirTurnPastIt) {
    auto clock = std::make_shared<clock::ManualClock>(test_support::Walker::start());
    auto functions = std::make_shared<GatedFunctions>();
    // The null runner makes the service build its own pools, so walks and calls run on real
    // threads here.
    StepFunctionsParts parts{"000000000000", std::make_shared<ids::SequentialIds>(),
                             clock,          nullptr,
                             functions,      std::make_shared<loops::ManualPace>(clock)};
    // Sets the size of the walk pool and also how many Task calls one role may have under way. All
    // six executions share a role, so at most two of their calls can be at the gate together.
    parts.walk_threads = 2;
    auto service = std::make_shared<StepFunctions>(std::move(parts));
    const auto machine =
        service->create_machine(east, {"calls",
                                       R"({"StartAt":"T","States":{"T":{"Type":"Task","End":true,
                   "Resource":"arn:aws:lambda:us-east-1:000000000000:function:f"}}})",
                                       role, MachineType::Standard});
    std::vector<std::string> arns;
    for (int n = 0; n < 6; ++n) {
        arns.push_back(service->start_execution(east, machine.arn, "e" + std::to_string(n), "{}")
                           .execution_arn);
    }
    // The gate is still shut, so two calls really are inside at the same time; opening it lets the
    // other four take their turns.
    ASSERT_TRUE(functions->await_inside(2));
    functions->open();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    const auto all_ended = [&] {
        return std::all_of(arns.begin(), arns.end(), [&](const std::string& arn) {
            return service->execution(east, arn).status == ExecutionStatus::Succeeded;
        });
    };
    while (!all_ended() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(all_ended());
    // Every call was made, never more than the pool's two at once.
    EXPECT_EQ(functions->calls_and_most(), std::make_pair(6, 2));
}

// The function's name ends the ARN, and the gate looks for its filter in that ARN: with "slow" as
// the filter, the machine that calls "slow" is held and the one that calls "quick" is not.
std::string task_definition(const std::string& function) {
    return R"({"StartAt":"T","States":{"T":{"Type":"Task","End":true,"Resource":"arn:aws:lambda:us-east-1:000000000000:function:)" +
           function + R"("}}})";
}

// Polls until each execution has left RUNNING or 30 s passed; whether each ended as `status`.
bool all_end_as(const StepFunctions& service, const std::vector<std::string>& arns,
                ExecutionStatus status) {
    // Asks for one exact status. An execution that ended in another one therefore keeps the loop
    // going until the deadline, and the answer is then false.
    const auto ended = [&](ExecutionStatus as) {
        return std::all_of(arns.begin(), arns.end(), [&](const std::string& arn) {
            return service.execution(east, arn).status == as;
        });
    };
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!ended(status) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    return ended(status);
}

TEST(StatesPool, SlowTaskCallsHoldNoWalkThreadAndWaitOnlyForTheirOwnRolesCalls) {
    auto clock = std::make_shared<clock::ManualClock>(test_support::Walker::start());
    auto functions = std::make_shared<GatedFunctions>("slow");
    StepFunctionsParts parts{"000000000000", std::make_shared<ids::SequentialIds>(),
                             clock,          nullptr,
                             functions,      std::make_shared<loops::ManualPace>(clock)};
    // Two walk threads and two calls per role: if the held calls kept their walks' threads, both
    // threads would be gone and nothing else could proceed.
    parts.walk_threads = 2;
    auto service = std::make_shared<StepFunctions>(std::move(parts));
    const auto create = [&](const std::string& name, const std::string& definition,
                            const std::string& as) {
        return service->create_machine(east, {name, definition, as, MachineType::Standard}).arn;
    };
    // The slow and the Pass machine share a role, the quick one has another. That separates the
    // two claims: a walk without a call is not held up by its role's full quota, and a call is not
    // held up by another role's.
    const auto slow = create("slow", task_definition("slow"), role);
    const auto pass = create("pass", pass_definition, role);
    const auto quick =
        create("quick", task_definition("quick"), "arn:aws:iam::000000000000:role/other");
    std::vector<std::string> waiting;
    for (int n = 0; n < 6; ++n) {
        waiting.push_back(
            service->start_execution(east, slow, "e" + std::to_string(n), "{}").execution_arn);
    }
    ASSERT_TRUE(functions->await_inside(2));
    // Two slow calls are under way and four wait their turn: neither the role's Pass nor another
    // role's Task waits for them.
    const std::vector<std::string> others{
        service->start_execution(east, pass, "p", "{}").execution_arn,
        service->start_execution(east, quick, "q", "{}").execution_arn};
    // The gate is still shut, so these two can only succeed by passing the six slow executions.
    EXPECT_TRUE(all_end_as(*service, others, ExecutionStatus::Succeeded));
    // Four of the six slow calls have not been made yet, and the quick one is not counted because
    // it never reached the gate.
    EXPECT_EQ(functions->calls_and_most(), std::make_pair(2, 2));
    functions->open();
    EXPECT_TRUE(all_end_as(*service, waiting, ExecutionStatus::Succeeded));
    EXPECT_EQ(functions->calls_and_most(), std::make_pair(6, 2));
}

// A function that runs `during` inside each call, then answers its event; it notes each call.
class NotingFunctions final : public invocation::FunctionInvocation {
  public:
    invocation::FunctionOutcome invoke(std::string_view, std::string_view function,
                                       const nlohmann::json& event) const override {
        // Noted before the hook runs, so a call counts as made even if its execution is stopped
        // during it. There is no lock, which holds only as long as calls run on the test's own
        // thread.
        called.emplace_back(function);
        if (during) during();
        return invocation::Returned{event};
    }
    void invoke_async(std::string_view, std::string_view, const nlohmann::json&) const override {}

    // May be left empty; the call then simply answers with its event.
    std::function<void()> during;
    mutable std::vector<std::string> called;
};

TEST(StatesParking, AStopEndsAnExecutionWhoseCallIsUnderWayOrWaitsItsTurn) {
    auto functions = std::make_shared<NotingFunctions>();
    // One call per role at a time, so of two executions under the same role the second has to wait
    // for its turn.
    World world(functions, 1);
    const auto machine = world.create("m", task_definition("f"));
    const auto under_way = world.service->start_execution(east, machine.arn, "a", {});
    const auto waits = world.service->start_execution(east, machine.arn, "b", {});
    const std::vector<std::string> parked{"ExecutionStarted", "TaskStateEntered",
                                          "LambdaFunctionScheduled"};
    // Each walk gives its thread back at its Task; only the first call has the role's turn.
    world.background->run_next();
    world.background->run_next();
    EXPECT_EQ(event_types(world.service->history(east, under_way.execution_arn)), parked);
    EXPECT_EQ(event_types(world.service->history(east, waits.execution_arn)), parked);
    // Both walks have recorded their call as scheduled, but none was made. The one job on the
    // runner is the first call; the second waits in the call queue and takes up no job.
    EXPECT_TRUE(functions->called.empty());
    EXPECT_EQ(world.background->pending(), 1u);

    world.service->stop_execution(east, waits.execution_arn, {}, {});
    // Stops the first execution from inside its own call, on the same thread. The call must
    // therefore be made without holding a lock that stopping needs.
    functions->during = [&] {
        world.service->stop_execution(east, under_way.execution_arn, {}, {});
    };
    world.background->run_all();
    // The abort follows directly on the scheduled call in both histories, so neither an answer nor
    // a state exit was recorded after the stop.
    auto aborted = parked;
    aborted.push_back("ExecutionAborted");
    for (const auto& arn : {under_way.execution_arn, waits.execution_arn}) {
        SCOPED_TRACE(arn);
        EXPECT_EQ(world.service->execution(east, arn).status, ExecutionStatus::Aborted);
        // The answer of the call under way is dropped; the call that waited is never made.
        EXPECT_EQ(event_types(world.service->history(east, arn)), aborted);
    }
    // A single entry: the first execution's call. The stop of the second took its call out of the
    // queue before the turn came to it.
    EXPECT_EQ(functions->called,
              std::vector<std::string>{"arn:aws:lambda:us-east-1:000000000000:function:f"});
}

TEST(StatesHistory, PagesAreWindowsOfTheJournal) {
    World world;
    const auto machine = world.create("m", pass_definition);
    const auto started = world.service->start_execution(east, machine.arn, "e", {});
    world.background->run_all();
    const auto all = world.service->history(east, started.execution_arn);
    ASSERT_EQ(all.size(), 4u);
    // With the order reversed the offset counts from the newest event, so offset 0 and count 2
    // give ids 4 and 3. The total stays that of the whole history, not of the page.
    const auto page = world.service->history(east, started.execution_arn, 0, 2, true);
    EXPECT_EQ(page.total, 4u);
    ASSERT_EQ(page.events.size(), 2u);
    EXPECT_EQ(page.events[0].id, 4u);
    EXPECT_EQ(page.events[1].id, 3u);
    // An offset equal to the number of events is just past the last one and gives an empty page,
    // not a refusal.
    EXPECT_TRUE(world.service->history(east, started.execution_arn, 4, 2, false).events.empty());
}

}  // namespace
}  // namespace quoravin::services::states::service
