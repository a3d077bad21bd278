/*
 * Walks small state machines through the engine and checks how each walk ended, which outcome()
 * turns into one string, and which events its journal holds. Time is a manual clock, so a wait of
 * hours costs nothing. A plain Walker runs the walk on the test's own thread, while ThreadedWalk
 * runs it on a second one, so that the test can move time or stop the execution during a wait. The
 * parking tests take the ResumePoint out of a parked walk, move the clock and hand the point back
 * to Engine::walk with the same run, so one journal covers both parts.
 */
#include "services/states/engine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "test_support/states_walks.hpp"

namespace quoravin::services::states::engine {
namespace {

using failure::Halt;
using failure::ResumePoint;
using nlohmann::json;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using test_support::Walker;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The output's compact text, "{error}: {cause}", "stopped", "interrupted" or "parked".
std::string outcome(const Walked& walked) {
    // The output is dumped as JSON, so a string result keeps its quotes, and expected values have
    // to include them.
    if (const auto* output = std::get_if<json>(&walked)) return output->dump();
    const Halt& halt = std::get<Halt>(walked);
    if (const auto* error = halt.failure()) return error->what();
    if (halt.is_stopped()) return "stopped";
    if (halt.is_interrupted()) return "interrupted";
    // Halt has four reasons and three are ruled out above, which leaves Parked. A fifth reason
    // added to Halt would also be reported as "parked" here.
    return "parked";
}

// Keeps the journal's order and repeats but drops times and details, for tests where only the
// sequence of events matters.
std::vector<std::string> types(const journal::Journal& journal) {
    std::vector<std::string> out;
    for (const auto& event : journal.events()) out.push_back(event.event_type);
    return out;
}

// Every simple kind in one walk: a Pass result placed by ResultPath, a Choice taking its
// Default, a Wait read from the input, a Fail caught into the input, and a Succeed selecting the
// error; one line per event with its time.
TEST(StatesEngineWalk, RecordsOneEnteredAndOneExitedPerStateWithTheirTimes) {
    // The Pass puts {"n":2} at $.p beside the original input. The Choice compares that 2 with 1,
    // so "Never" is not entered and the Default leads to Pause, which reads the same 2 as its
    // seconds. Events from the Wait's exit onwards therefore carry 12:00:02.
    Walker walker;
    const auto walked = walker.walk(R"({"StartAt": "Start", "States": {
        "Start": {"Type": "Pass", "Result": {"n": 2}, "ResultPath": "$.p", "Next": "Pick"},
        "Pick": {"Type": "Choice", "Choices": [
            {"Variable": "$.p.n", "NumericEquals": 1, "Next": "Never"}], "Default": "Pause"},
        "Never": {"Type": "Fail"},
        "Pause": {"Type": "Wait", "SecondsPath": "$.p.n", "Next": "Boom"},
        "Boom": {"Type": "Fail", "Error": "Custom", "Cause": "why",
                 "Catch": [{"ErrorEquals": ["Custom"], "ResultPath": "$.err", "Next": "Done"}]},
        "Done": {"Type": "Succeed", "InputPath": "$.err", "OutputPath": "$.Error"}}})",
                                    {{"in", true}});
    EXPECT_EQ(outcome(walked), R"("Custom")");
    // Each line is the event's number, the number of the one before it (0 for the first), its
    // time, its type and its details. The details hold input and output as JSON text inside JSON,
    // hence the escaped quotes.
    EXPECT_THAT(
        walker.history(),
        ElementsAre(
            R"(1 0 2024-05-01T12:00:00Z PassStateEntered {"input":"{\"in\":true}","inputDetails":{"truncated":false},"name":"Start"})",
            R"(2 1 2024-05-01T12:00:00Z PassStateExited {"name":"Start","output":"{\"in\":true,\"p\":{\"n\":2}}","outputDetails":{"truncated":false}})",
            R"(3 2 2024-05-01T12:00:00Z ChoiceStateEntered {"input":"{\"in\":true,\"p\":{\"n\":2}}","inputDetails":{"truncated":false},"name":"Pick"})",
            R"(4 3 2024-05-01T12:00:00Z ChoiceStateExited {"name":"Pick","output":"{\"in\":true,\"p\":{\"n\":2}}","outputDetails":{"truncated":false}})",
            R"(5 4 2024-05-01T12:00:00Z WaitStateEntered {"input":"{\"in\":true,\"p\":{\"n\":2}}","inputDetails":{"truncated":false},"name":"Pause"})",
            R"(6 5 2024-05-01T12:00:02Z WaitStateExited {"name":"Pause","output":"{\"in\":true,\"p\":{\"n\":2}}","outputDetails":{"truncated":false}})",
            R"(7 6 2024-05-01T12:00:02Z FailStateEntered {"input":"{\"in\":true,\"p\":{\"n\":2}}","inputDetails":{"truncated":false},"name":"Boom"})",
            R"(8 7 2024-05-01T12:00:02Z FailStateExited {"name":"Boom","output":"{\"err\":{\"Cause\":\"why\",\"Error\":\"Custom\"},\"in\":true,\"p\":{\"n\":2}}","outputDetails":{"truncated":false}})",
            R"(9 8 2024-05-01T12:00:02Z SucceedStateEntered {"input":"{\"err\":{\"Cause\":\"why\",\"Error\":\"Custom\"},\"in\":true,\"p\":{\"n\":2}}","inputDetails":{"truncated":false},"name":"Done"})",
            R"(10 9 2024-05-01T12:00:02Z SucceedStateExited {"name":"Done","output":"\"Custom\"","outputDetails":{"truncated":false}})"));
}

// A state that fails for good leaves its Entered event without an Exited one, while a caught error
// still records the exit. The event lists tell the two apart even where both cases begin with the
// same bad path.
TEST(StatesEngineWalk, EndsWithTheErrorsThatNothingTakes) {
    struct Case {
        std::string machine;
        json input;
        std::string expected;
        std::vector<std::string> events;
    };
    // The first row gives neither Error nor Cause, so both are empty and what() shrinks to its
    // separator, ": ". The "States.Runtime" rows use the same failing InputPath, and only the name
    // in ErrorEquals decides whether B is reached.
    const std::vector<Case> cases = {
        {R"({"StartAt": "F", "States": {"F": {"Type": "Fail"}}})", {}, ": ", {"FailStateEntered"}},
        // "States.Runtime" passes by "States.ALL" entries; one naming it takes it.
        {R"({"StartAt": "A", "States": {
            "A": {"Type": "Pass", "InputPath": "$.none", "End": true,
                  "Retry": [{"ErrorEquals": ["States.ALL"]}],
                  "Catch": [{"ErrorEquals": ["States.ALL"], "Next": "B"}]},
            "B": {"Type": "Succeed"}}})",
         {{"a", 1}},
         R"(States.Runtime: Invalid path '$.none' : No results for path in '{"a":1}')",
         {"PassStateEntered"}},
        {R"({"StartAt": "A", "States": {
            "A": {"Type": "Pass", "InputPath": "$.none", "End": true,
                  "Catch": [{"ErrorEquals": ["States.Runtime"], "Next": "B"}]},
            "B": {"Type": "Succeed"}}})",
         {{"a", 1}},
         R"({"Cause":"Invalid path '$.none' : No results for path in '{\"a\":1}'","Error":"States.Runtime"})",
         {"PassStateEntered", "PassStateExited", "SucceedStateEntered", "SucceedStateExited"}},
        {R"({"StartAt": "C", "States": {"C": {"Type": "Choice", "Choices": [
            {"Variable": "$.n", "NumericEquals": 1, "Next": "C"}]}}})",
         {{"n", 2}},
         "States.NoChoiceMatched: No Choice Rules matched the input of state 'C'",
         {"ChoiceStateEntered"}},
        {R"({"StartAt": "W", "States": {"W": {"Type": "Wait", "SecondsPath": "$.n", "End": true}}})",
         {{"n", "5"}},
         "States.Runtime: The Wait path '$.n' does not reference a valid value",
         {"WaitStateEntered"}},
        // A catcher whose ResultPath cannot be applied is not offered to anything again.
        {R"({"StartAt": "F", "States": {
            "F": {"Type": "Fail", "Error": "E", "Catch": [
                {"ErrorEquals": ["States.ALL"], "ResultPath": "$.err", "Next": "F"}]}}})",
         {1, 2},
         "States.ResultPathMatchFailure: Unable to apply ResultPath '$.err': cannot add field "
         "'err' "
         "to [1,2]",
         {"FailStateEntered"}},
    };
    // A new Walker for each row keeps the journals apart, since the events are compared as a whole
    // list.
    for (const Case& c : cases) {
        Walker walker;
        EXPECT_EQ(outcome(walker.walk(c.machine, c.input)), c.expected) << c.machine;
        EXPECT_EQ(types(*walker.run.journal), c.events) << c.machine;
    }
}

// An output nested past what the JSON reader accepts ends the walk at the state that built it,
// unrecorded, whatever catches the state has: a loop one level deeper each pass (a ResultPath
// into the input, a Parallel's array), and one ResultPath of 100,000 members.
TEST(StatesEngineWalk, AnOutputNestedPastTheReadableDepthEndsTheWalk) {
    // Builds the path $.m.m.m and so on, which asks for 100,000 nested objects in a single step
    // instead of one level per pass.
    std::string members;
    for (int i = 0; i < 100'000; ++i) members += ".m";
    // The exits column counts the outputs accepted before the one that fails. The input {} is one
    // level deep and each pass adds one, so the output of pass 126 has 127 levels and is recorded,
    // and pass 127 would make 128. The long ResultPath fails on its first pass, so it has none.
    const struct {
        std::string machine;
        std::string kind;
        std::size_t exits;
    } cases[] = {
        {R"({"StartAt": "S", "States": {"S": {"Type": "Pass", "ResultPath": "$.a", "Next": "S",
            "Catch": [{"ErrorEquals": ["States.Runtime"], "Next": "S"},
                      {"ErrorEquals": ["States.ALL"], "Next": "S"}]}}})",
         "Pass", 126},
        {R"({"StartAt": "S", "States": {"S": {"Type": "Parallel", "Next": "S", "Branches": [
            {"StartAt": "B", "States": {"B": {"Type": "Pass", "End": true}}}]}}})",
         "Parallel", 126},
        {R"({"StartAt": "S", "States": {"S": {"Type": "Pass", "ResultPath": "$)" + members +
             R"(", "End": true}}})",
         "Pass", 0},
    };
    for (const auto& c : cases) {
        Walker walker;
        // The message is the same for the three machines. In the first one it also shows that
        // neither the "States.Runtime" nor the "States.ALL" catcher took the error, as either
        // would have led back into S.
        EXPECT_EQ(outcome(walker.walk(c.machine, json::object())),
                  "States.Runtime: The output of state 'S' exceeds the maximum depth of 127 levels")
            << c.kind;
        const auto events = types(*walker.run.journal);
        EXPECT_EQ(std::count(events.begin(), events.end(), c.kind + "StateExited"), c.exits)
            << c.kind;
        // The Parallel's branches have finished by the time its output is refused, so its
        // Succeeded event is already in the journal. A Pass has nothing between entry and exit, so
        // its last event is the entry.
        EXPECT_EQ(events.back(), c.kind == "Pass" ? "PassStateEntered" : "ParallelStateSucceeded");
    }
}

// A loop enters its state again with a fresh retry budget: each visit gets its one retry.
TEST(StatesEngineWalk, ALoopStartsEachVisitWithZeroCounters) {
    // Count raises n by one on each round. F then fails, is retried once, fails again and is
    // caught, and its null ResultPath passes the input on with n intact. Check sends n = 1 and n =
    // 2 back to Count and lets n = 3 through to Done, which makes three rounds.
    Walker walker;
    const auto walked = walker.walk(R"~({"StartAt": "Count", "States": {
        "Count": {"Type": "Pass", "Parameters": {"n.$": "States.MathAdd($.n, 1)"}, "Next": "F"},
        "F": {"Type": "Fail", "Error": "E",
              "Retry": [{"ErrorEquals": ["E"], "MaxAttempts": 1}],
              "Catch": [{"ErrorEquals": ["E"], "ResultPath": null, "Next": "Check"}]},
        "Check": {"Type": "Choice", "Choices": [
            {"Variable": "$.n", "NumericLessThan": 3, "Next": "Count"}], "Default": "Done"},
        "Done": {"Type": "Succeed"}}})~",
                                    {{"n", 0}});
    EXPECT_EQ(outcome(walked), R"({"n":3})");
    // One delay of a second per visit. If the counters survived between visits, MaxAttempts 1
    // would be used up in the first round and only one wait would be listed.
    EXPECT_THAT(walker.pace->waits(), ElementsAre(seconds(1), seconds(1), seconds(1)));
    const auto events = types(*walker.run.journal);
    // F is attempted six times but entered three times: a retry stays within the same visit and
    // records no further Entered event.
    EXPECT_EQ(std::count(events.begin(), events.end(), "FailStateEntered"), 3);
    EXPECT_EQ(std::count(events.begin(), events.end(), "FailStateExited"), 3);
}

// Calls wait_duration directly, with no walk, so each form of the Wait state can be compared to
// the nanosecond.
TEST(StatesEngineWaitDuration, ReadsEachFormAndSaturates) {
    const clock::WallTime now = Walker::start();
    // The values sit at the edges of what is accepted: 5.0 is stored as a float and is refused
    // although it is whole, and "later" has an offset, so 13:00:00.5+01:00 is half a second after
    // the start time of 12:00Z. A date without a time of day is refused.
    const json input = {{"five", 5},
                        {"fraction", 5.0},
                        {"negative", -1},
                        {"text", "5"},
                        {"huge", 18446744073709551615ULL},
                        {"later", "2024-05-01T13:00:00.5+01:00"},
                        {"date", "2024-01-01"},
                        {"far", "9999-12-31T23:59:59Z"}};
    struct Case {
        std::string wait;
        std::string expected;  // a count of nanoseconds, "max", or the error
    };
    // An instant in the past gives 0, whereas a negative number of seconds is an error. Counts and
    // instants too far off for a 64-bit number of nanoseconds, about 292 years, give the maximum
    // instead of overflowing.
    const std::vector<Case> cases = {
        {R"("Seconds": 0)", "0"},
        {R"("Seconds": 18446744073709551615)", "max"},
        {R"("Timestamp": "2024-05-01T12:00:01.25Z")", "1250000000"},
        {R"("Timestamp": "2024-05-01T11:00:00Z")", "0"},
        {R"("Timestamp": "9999-12-31T23:59:59Z")", "max"},
        {R"("SecondsPath": "$.five")", "5000000000"},
        {R"("SecondsPath": "$.huge")", "max"},
        {R"("TimestampPath": "$.later")", "500000000"},
        {R"("TimestampPath": "$.far")", "max"},
        {R"("SecondsPath": "$.fraction")",
         "The Wait path '$.fraction' does not reference a valid value"},
        {R"("SecondsPath": "$.negative")",
         "The Wait path '$.negative' does not reference a valid value"},
        {R"("SecondsPath": "$.text")", "The Wait path '$.text' does not reference a valid value"},
        {R"("SecondsPath": "$.none")", "The Wait path '$.none' does not reference a valid value"},
        {R"("TimestampPath": "$.date")", "The Wait path '$.date' does not reference a valid value"},
        {R"("TimestampPath": "$.five")", "The Wait path '$.five' does not reference a valid value"},
    };
    for (const Case& c : cases) {
        // Goes through the parser so that wait_duration receives the same structure as it would in
        // a real walk, literal timestamps included.
        const auto definition = asl::Definition::parse(
            R"({"StartAt": "W", "States": {"W": {"Type": "Wait", "End": true, )" + c.wait + "}}}");
        const auto& wait = std::get<asl::StateKind::Wait>(definition->states.at("W").kind.type);
        std::string got;
        try {
            const auto duration = wait_duration(wait.wait, input, now);
            // The maximum is spelled "max" so that the table can tell saturation from an ordinary
            // long wait.
            got = duration == nanoseconds::max() ? "max" : std::to_string(duration.count());
        } catch (const failure::StateError& error) {
            // The error name is the same in each failing row, so it is checked here and the table
            // lists only the cause.
            EXPECT_EQ(error.error, "States.Runtime");
            got = error.cause;
        }
        EXPECT_EQ(got, c.expected) << c.wait;
    }
}

// The real Pace double on a thread of its own: the test moves time and stops the execution.
struct ThreadedWalk {
    // The pace is built first and then shared with the Walker, so the test and the engine act on
    // the same object.
    ThreadedWalk() : pace(std::make_shared<loops::ManualPace>(clock)), walker({}, pace) {
        // The walker's clock must be the one the pace moves.
        walker.engine = std::make_shared<Engine>(nullptr, pace, clock);
        // The journal needs the shared clock too, or its event times would not follow the time
        // that the test moves.
        walker.run.journal = std::make_shared<journal::Journal>(clock);
    }
    // The machine is parsed on the caller's thread and only the walk runs on the new one. The
    // lambda holds `this`, so the object must outlive the walk. Call finish() before starting
    // again or leaving the test: assigning to or destroying a std::thread that is still joinable
    // terminates the process.
    void start(const std::string& machine, json input) {
        walker.machine = asl::Definition::parse(machine);
        // The lambda is mutable because a captured input is const otherwise, and std::move would
        // then copy it.
        runner = std::thread([this, input = std::move(input)]() mutable {
            walked = walker.engine->walk(*walker.machine, walker.run, std::move(input));
        });
    }
    Walked finish() {
        // Joining comes first because the runner writes `walked` without a lock; after the join
        // the write is complete and visible here.
        runner.join();
        return std::move(walked);
    }

    // Members are initialised in the order of their declaration, not of the initialiser list, so
    // the clock has to stand before the pace, and the pace before the walker.
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(Walker::start());
    std::shared_ptr<loops::ManualPace> pace;
    Walker walker;
    std::thread runner;
    Walked walked;
};

TEST(StatesEngineStop, AStopDuringAWaitEndsTheWalkWithoutWaitStateExited) {
    ThreadedWalk walk;
    walk.start(R"({"StartAt": "W", "States": {
        "W": {"Type": "Wait", "Seconds": 10, "Next": "B"}, "B": {"Type": "Succeed"}}})",
               json::object());
    // Also makes sure the walk has reached its wait before time moves.
    EXPECT_EQ(walk.pace->await_waiting(), seconds(10));
    walk.pace->advance(seconds(4));
    // Four of the ten seconds have passed and the walk is still waiting. The value is the full
    // length of the wait, not the six seconds left.
    EXPECT_EQ(walk.pace->await_waiting(), seconds(10));
    walk.walker.run.stop->finish();
    EXPECT_EQ(outcome(walk.finish()), "stopped");
    EXPECT_THAT(types(*walk.walker.run.journal), ElementsAre("WaitStateEntered"));
}

// Stopping the pace stands for the end of the process, unlike the run's own stop flag, and gives
// "interrupted" instead of "stopped".
TEST(StatesEngineStop, AShutdownInterruptsTheWalkAndRecordsNothingMore) {
    ThreadedWalk walk;
    walk.start(R"({"StartAt": "A", "States": {
        "A": {"Type": "Pass", "Next": "W"},
        "W": {"Type": "Wait", "Seconds": 10, "Next": "B"}, "B": {"Type": "Succeed"}}})",
               json::object());
    // Without this the shutdown could arrive before A has finished, and the list of events would
    // depend on thread timing.
    walk.pace->await_waiting();
    walk.pace->stop();
    EXPECT_EQ(outcome(walk.finish()), "interrupted");
    EXPECT_THAT(types(*walk.walker.run.journal),
                ElementsAre("PassStateEntered", "PassStateExited", "WaitStateEntered"));

    // Once stopping, a walk does not even enter its first state.
    walk.walker.run.journal = std::make_shared<journal::Journal>(walk.clock);
    // The first walk has been joined by finish(), so the runner can be assigned again. The pace
    // stays stopped from above.
    walk.start(R"({"StartAt": "A", "States": {"A": {"Type": "Pass", "End": true}}})", 1);
    EXPECT_EQ(outcome(walk.finish()), "interrupted");
    EXPECT_THAT(types(*walk.walker.run.journal), IsEmpty());
}

// A pause of no length must still look at the stop flag. Both forms in the loop come to zero, the
// second because its instant is long past.
TEST(StatesEngineStop, AStopAlreadyGivenEndsAZeroWaitAndARetryDelay) {
    for (const std::string wait : {R"("Seconds": 0)", R"("Timestamp": "2000-01-01T00:00:00Z")"}) {
        Walker walker;
        walker.machine = asl::Definition::parse(
            R"({"StartAt": "W", "States": {"W": {"Type": "Wait", "End": true, )" + wait + "}}}");
        // The stop lands between the entry check and the pause.
        walker.pace->stop_at(nanoseconds::zero(), walker.run.stop);
        // The Entered event shows that the walk had got past its entry check when the stop came.
        EXPECT_EQ(outcome(walker.engine->walk(*walker.machine, walker.run, 1)), "stopped") << wait;
        EXPECT_THAT(types(*walker.run.journal), ElementsAre("WaitStateEntered"));
    }
    Walker walker;
    walker.pace->stop_at(milliseconds(1500), walker.run.stop);
    EXPECT_EQ(outcome(walker.walk(R"({"StartAt": "F", "States": {"F": {"Type": "Fail", "Error": "E",
        "Retry": [{"ErrorEquals": ["E"]}]}}})",
                                  1)),
              "stopped");
    // The first delay of one second runs out, and the second begins at 1 s and is cut by the stop
    // at 1.5 s, so 500 ms of it are listed.
    EXPECT_THAT(walker.pace->waits(), ElementsAre(seconds(1), milliseconds(500)));
}

TEST(StatesEngineBounds, APassLoopFailsAtTheHistoryBound) {
    Walker walker;
    // This event belongs to the execution, not to the walk, and takes up one place in the history.
    walker.run.journal->record("ExecutionStarted", json::object());
    const auto walked = walker.walk(R"({"StartAt": "A", "States": {
        "A": {"Type": "Pass", "Next": "A"}}})",
                                    json::object());
    // With the bound of 25000, the journal ends at 24999 events: the start event and 12499 pairs
    // of Entered and Exited.
    EXPECT_EQ(outcome(walked),
              "States.Runtime: The execution reached the maximum number of history events "
              "(25000)");
    // Room is left for the execution's own final event.
    EXPECT_EQ(walker.run.journal->size(), journal::max_events - 1);
}

TEST(StatesEngineBounds, AWaitBeyondAnyDurationWaitsUntilStopped) {
    for (const std::string wait :
         {R"("Seconds": 18446744073709551615)", R"("Timestamp": "9999-12-31T23:59:59Z")"}) {
        ThreadedWalk walk;
        walk.start(
            R"({"StartAt": "W", "States": {"W": {"Type": "Wait", "End": true, )" + wait + "}}}",
            json::object());
        walk.pace->await_waiting();
        // Two hundred years still fit into 64-bit nanoseconds, so the step itself does not
        // overflow. A saturated wait that was treated as an ordinary deadline too early would end
        // here.
        walk.pace->advance(hours(24 * 365 * 200));
        walk.pace->await_waiting();  // still waiting, two hundred years on
        walk.walker.run.stop->finish();
        EXPECT_EQ(outcome(walk.finish()), "stopped") << wait;
    }
}

// B follows the wait so that the parking test can see the walk go on to a further state after it
// resumes.
const std::string long_wait = R"({"StartAt": "W", "States": {
    "W": {"Type": "Wait", "Seconds": 3600, "Next": "B"},
    "B": {"Type": "Pass", "End": true}}})";

TEST(StatesEngineParking, ALongTopLevelWaitParksAndResumesAtItsInstant) {
    Walker walker;
    // The wait of 3600 seconds is far above this threshold, so the walk gives its thread back
    // instead of pausing.
    walker.run.parking_threshold = seconds(1);
    const auto walked = walker.walk(long_wait, {{"k", 1}});
    // An ASSERT, because parked_at() returns null for other halts and the next line dereferences
    // it.
    ASSERT_EQ(outcome(walked), "parked");
    const ResumePoint point = *std::get<Halt>(walked).parked_at();
    EXPECT_EQ(point.reason, ResumePoint::Reason::wait);
    EXPECT_EQ(point.state, "W");
    EXPECT_EQ(point.input, json({{"k", 1}}));
    // This is an instant on the pace's own time, which starts at zero, not a date and not a
    // remaining length.
    EXPECT_EQ(point.until, hours(1));
    EXPECT_THAT(walker.pace->waits(), IsEmpty());

    // Taken up too early, it parks again at the same point and records nothing.
    const auto again = walker.engine->walk(*walker.machine, walker.run, point);
    ASSERT_EQ(outcome(again), "parked");
    EXPECT_EQ(std::get<Halt>(again).parked_at()->until, hours(1));
    EXPECT_EQ(std::get<Halt>(again).parked_at()->input, json({{"k", 1}}));

    // Within the threshold of the instant, it waits out the rest on its thread.
    walker.clock->advance(hours(1) - milliseconds(400));
    EXPECT_EQ(outcome(walker.engine->walk(*walker.machine, walker.run, point)), R"({"k":1})");
    EXPECT_THAT(walker.pace->waits(), ElementsAre(milliseconds(400)));
    // W was taken up three times but has a single Entered event, at 12:00, and its exit comes an
    // hour later.
    EXPECT_THAT(
        walker.history(),
        ElementsAre(
            R"(1 0 2024-05-01T12:00:00Z WaitStateEntered {"input":"{\"k\":1}","inputDetails":{"truncated":false},"name":"W"})",
            R"(2 1 2024-05-01T13:00:00Z WaitStateExited {"name":"W","output":"{\"k\":1}","outputDetails":{"truncated":false}})",
            R"(3 2 2024-05-01T13:00:00Z PassStateEntered {"input":"{\"k\":1}","inputDetails":{"truncated":false},"name":"B"})",
            R"(4 3 2024-05-01T13:00:00Z PassStateExited {"name":"B","output":"{\"k\":1}","outputDetails":{"truncated":false}})"));
}

TEST(StatesEngineParking, AParkedRetryResumesWithTheNextRetryCount) {
    Walker walker;
    walker.run.parking_threshold = seconds(1);
    // The retry count picks the item to parse: on attempt 0 "x" is not JSON and the state fails,
    // on attempt 1 "7" parses to 7. The output thus proves that the count survived parking.
    const std::string machine = R"~({"StartAt": "A", "States": {
        "A": {"Type": "Pass", "End": true,
              "Parameters": {"state.$": "$$.State",
                             "v.$": "States.StringToJson(States.ArrayGetItem($.script, $$.State.RetryCount))"},
              "Retry": [{"ErrorEquals": ["States.ALL"], "IntervalSeconds": 10}]}}})~";
    const auto walked = walker.walk(machine, {{"script", {"x", "7"}}});
    ASSERT_EQ(outcome(walked), "parked");
    const ResumePoint point = *std::get<Halt>(walked).parked_at();
    EXPECT_EQ(point.reason, ResumePoint::Reason::retry);
    EXPECT_EQ(point.state, "A");
    // The coming retry is already counted, so resuming uses 1 as it stands. Counting it again
    // would ask for item 2 of a two-item script.
    EXPECT_THAT(point.attempts, ElementsAre(1u));
    EXPECT_EQ(point.until, seconds(10));

    walker.clock->advance(seconds(10));
    // EnteredTime in the context object is that of the resumed attempt, ten seconds after the
    // start, although the journal gets no second Entered event.
    EXPECT_EQ(
        outcome(walker.engine->walk(*walker.machine, walker.run, point)),
        R"({"state":{"EnteredTime":"2024-05-01T12:00:10.000Z","Name":"A","RetryCount":1},"v":7})");
    EXPECT_THAT(types(*walker.run.journal), ElementsAre("PassStateEntered", "PassStateExited"));
}

TEST(StatesEngineParking, WaitsInsideBranchesAndItemsParkTheWholeStateAndGoOn) {
    // The second branch, or the second item, waits an hour, then the rest runs as before.
    const std::string nap =
        R"({"StartAt": "Nap", "States": {"Nap": {"Type": "Wait", "Seconds": 3600, "Next": "Echo"},
            "Echo": {"Type": "Pass", "End": true}}})";
    const std::string one =
        R"({"StartAt": "One", "States": {"One": {"Type": "Pass", "End": true}}})";
    struct Case {
        const char* name;
        std::string definition;
        json input;
        std::string output;
        std::vector<std::string> events;
    };
    // The expected events also fix the order of work: the third branch or item starts only after
    // the second has finished, so nothing of it may appear while the walk is parked.
    const Case cases[] = {
        {"parallel",
         R"({"StartAt": "Both", "States": {"Both": {"Type": "Parallel", "End": true,
             "Branches": [)" +
             one + "," + nap + "," + one + "]}}}",
         json{{"k", 1}},
         R"([{"k":1},{"k":1},{"k":1}])",
         {"ParallelStateEntered", "ParallelStateStarted", "PassStateEntered", "PassStateExited",
          "WaitStateEntered", "WaitStateExited", "PassStateEntered", "PassStateExited",
          "PassStateEntered", "PassStateExited", "ParallelStateSucceeded", "ParallelStateExited"}},
        {"map",
         R"({"StartAt": "Each", "States": {"Each": {"Type": "Map", "End": true,
             "ItemsPath": "$.items", "ItemProcessor": {"StartAt": "Pick", "States": {
               "Pick": {"Type": "Choice", "Default": "Quick",
                        "Choices": [{"Variable": "$", "NumericEquals": 2, "Next": "Nap"}]},
               "Quick": {"Type": "Pass", "End": true},
               "Nap": {"Type": "Wait", "Seconds": 3600, "End": true}}}}}})",
         json{{"items", {1, 2, 3}}},
         "[1,2,3]",
         {"MapStateEntered",    "MapStateStarted",       "MapIterationStarted",
          "ChoiceStateEntered", "ChoiceStateExited",     "PassStateEntered",
          "PassStateExited",    "MapIterationSucceeded", "MapIterationStarted",
          "ChoiceStateEntered", "ChoiceStateExited",     "WaitStateEntered",
          "WaitStateExited",    "MapIterationSucceeded", "MapIterationStarted",
          "ChoiceStateEntered", "ChoiceStateExited",     "PassStateEntered",
          "PassStateExited",    "MapIterationSucceeded", "MapStateSucceeded",
          "MapStateExited"}},
    };
    for (const auto& c : cases) {
        Walker walker;
        // With a threshold of zero, a wait of any length above zero parks.
        walker.run.parking_threshold = seconds(0);
        const auto walked = walker.walk(c.definition, c.input);
        ASSERT_EQ(outcome(walked), "parked") << c.name;
        const ResumePoint point = *std::get<Halt>(walked).parked_at();
        EXPECT_EQ(point.reason, ResumePoint::Reason::nested) << c.name;
        // Index 1 is the second branch or item, so the output of the first one is already known
        // and it must not run again.
        EXPECT_EQ(point.index, 1u) << c.name;
        EXPECT_EQ(point.until, hours(1)) << c.name;
        // Checked with ASSERT because the next line follows the pointer.
        ASSERT_NE(point.inner, nullptr) << c.name;
        EXPECT_EQ(point.inner->reason, ResumePoint::Reason::wait) << c.name;
        EXPECT_THAT(walker.pace->waits(), IsEmpty()) << c.name << ": no thread waited";

        // Taken up too early, it parks again where it was and records nothing.
        const auto again = walker.engine->walk(*walker.machine, walker.run, point);
        ASSERT_EQ(outcome(again), "parked") << c.name;
        EXPECT_EQ(std::get<Halt>(again).parked_at()->index, 1u) << c.name;

        // Moves exactly to the end of the wait, so nothing is left to wait for on resuming.
        walker.clock->advance(hours(1));
        EXPECT_EQ(outcome(walker.engine->walk(*walker.machine, walker.run, point)), c.output)
            << c.name;
        // The whole list is compared after three walks, so an event repeated by parking or
        // resuming would show up here.
        EXPECT_EQ(types(*walker.run.journal), c.events) << c.name;
        // Pauses of zero length may be listed, but none that would have held the thread.
        EXPECT_THAT(walker.pace->waits(), Each(std::chrono::nanoseconds(0))) << c.name;
    }
}

}  // namespace
}  // namespace quoravin::services::states::engine
