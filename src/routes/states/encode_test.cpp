/*
 * Checks the JSON built for timestamps, machines, executions and history events. Most cases
 * compare JSON values, while those where the written form matters go through json_text and compare
 * the text. The execution cases build on one another: each later state copies the running record
 * and its expected reply, then changes only what differs.
 */
#include "routes/states/encode.hpp"

#include <gtest/gtest.h>

#include "routes/protocol/reply.hpp"

namespace quoravin::routes::states::encode {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Takes nanoseconds because the coarser literals used below, such as 1'700'000'000s or 500ms,
// convert to them without loss.
models::states::Time at(std::chrono::nanoseconds since_epoch) {
    return models::states::Time(since_epoch);
}

// The cases with nines below the millisecond would expose rounding: 1'700'000'000'999'999'999ns
// must stay at 1700000000.999 and not become 1700000001.0.
TEST(StatesEncode, EpochKeepsMillisecondsAndWritesWholeSecondsWithAFraction) {
    const struct {
        std::chrono::nanoseconds time;
        std::string text;
    } cases[] = {
        {1'700'000'000s, "1700000000.0"},
        {1'700'000'000'123ms, "1700000000.123"},
        // Below the millisecond the digits are dropped, not rounded.
        {1'700'000'000'123'999'999ns, "1700000000.123"},
        {1'700'000'000'999'999'999ns, "1700000000.999"},
        {0ns, "0.0"},
    };
    for (const auto& c : cases) {
        // Compared as text, since a JSON number comparison treats 1700000000 and 1700000000.0 as
        // equal and would not notice a lost ".0".
        EXPECT_EQ(protocol::reply::json_text(json(epoch(at(c.time)))), c.text) << c.text;
    }
}

TEST(StatesEncode, MachinesAndExecutions) {
    models::states::StateMachine machine;
    machine.name = "m";
    machine.arn = "arn:aws:states:us-east-1:000000000000:stateMachine:m";
    machine.definition = R"({"StartAt":"A"})";
    machine.role_arn = "arn:aws:iam::000000000000:role/r";
    // Half a second is exact in binary floating point, so the expected 1700000000.5 can be
    // compared without a tolerance. The .25 stop date below is chosen the same way.
    machine.creation_date = at(1'700'000'000'500ms);
    machine.machine_type = models::states::MachineType::Express;
    EXPECT_EQ(machine_item(machine), (json{{"stateMachineArn", machine.arn},
                                           {"name", "m"},
                                           {"type", "EXPRESS"},
                                           {"creationDate", 1700000000.5}}));
    // The local variable hides the function of the same name, hence the encode:: qualifier. The
    // expected members stand in alphabetical order, the order in which nlohmann::json keeps object
    // keys by default, and the definition appears as an escaped string, not as nested JSON.
    EXPECT_EQ(protocol::reply::json_text(encode::machine(machine)),
              R"({"creationDate":1700000000.5,"definition":"{\"StartAt\":\"A\"}",)"
              R"("loggingConfiguration":{"includeExecutionData":false,"level":"OFF"},)"
              R"("name":"m","roleArn":"arn:aws:iam::000000000000:role/r",)"
              R"("stateMachineArn":"arn:aws:states:us-east-1:000000000000:stateMachine:m",)"
              R"("status":"ACTIVE","tracingConfiguration":{"enabled":false},"type":"EXPRESS"})");

    models::states::Execution running;
    running.name = "e";
    running.execution_arn = "arn:aws:states:us-east-1:000000000000:execution:m:e";
    running.state_machine_arn = machine.arn;
    // The odd spacing is deliberate test data: the input must come back as the very text it was
    // given, which parsing and writing it again would not preserve.
    running.input = "[ 1, 2 ]";
    running.start_date = at(1'700'000'001s);
    const json item = {{"executionArn", running.execution_arn},
                       {"stateMachineArn", machine.arn},
                       {"name", "e"},
                       {"status", "RUNNING"},
                       {"startDate", 1700000001.0}};
    // Equality covers the whole object, so this also proves that no "stopDate" is written while
    // the execution has none.
    EXPECT_EQ(execution_item(running), item);
    // A running execution has no output, stop date, error or cause, but always its input.
    auto described = item;
    described["input"] = "[ 1, 2 ]";
    described["inputDetails"] = {{"included", true}};
    EXPECT_EQ(execution(running), described);

    // Copied from the running record, so the name, ARNs, input and start date carry over and the
    // expected reply needs only a new status and the members that come with an end.
    auto succeeded = running;
    succeeded.status = models::states::ExecutionStatus::Succeeded;
    succeeded.output = R"({"a":1})";
    succeeded.stop_date = at(1'700'000'002'250ms);
    auto done = described;
    done["status"] = "SUCCEEDED";
    done["stopDate"] = 1700000002.25;
    done["output"] = R"({"a":1})";
    done["outputDetails"] = {{"included", true}};
    EXPECT_EQ(execution(succeeded), done);

    // An empty error text that a stop sent is kept.
    auto aborted = running;
    aborted.status = models::states::ExecutionStatus::Aborted;
    aborted.error = "";
    aborted.stop_date = at(1'700'000'003s);
    // Starts from the running reply again, not from the succeeded one, so a stray "output" or
    // "outputDetails" would fail the comparison.
    auto stopped = described;
    stopped["status"] = "ABORTED";
    stopped["stopDate"] = 1700000003.0;
    stopped["error"] = "";
    EXPECT_EQ(execution(aborted), stopped);
}

TEST(StatesEncode, EventsCarryTheirDetailsUnderTheirKey) {
    // The three rows cover details with content, an empty object that must still be written, and
    // null, which must add no member. An empty key marks the last case.
    const struct {
        std::string type;
        json details;
        json expected_details;
        std::string key;
    } cases[] = {
        {"PassStateEntered", {{"name", "A"}}, {{"name", "A"}}, "stateEnteredEventDetails"},
        {"ExecutionAborted", json::object(), json::object(), "executionAbortedEventDetails"},
        {"ParallelStateStarted", nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        models::states::HistoryEvent recorded;
        recorded.event_type = c.type;
        recorded.details = c.details;
        recorded.id = 3;
        recorded.previous_event_id = 2;
        // This is 1.5 milliseconds past the second. Dropping the half millisecond leaves 1 ms,
        // hence the expected 1700000000.001.
        recorded.timestamp = at(1'700'000'000'001'500'000ns);
        json expected = {
            {"timestamp", 1700000000.001}, {"type", c.type}, {"id", 3}, {"previousEventId", 2}};
        if (!c.key.empty()) expected[c.key] = c.expected_details;
        EXPECT_EQ(event(recorded), expected) << c.type;
    }
}

TEST(StatesEncode, WithAddsOnlyPresentMembers) {
    // A JSON null is a present value and is written as null; nullopt leaves the object as it was.
    EXPECT_EQ(with({{"a", 1}}, "b", json(nullptr)), (json{{"a", 1}, {"b", nullptr}}));
    EXPECT_EQ(with({{"a", 1}}, "b", std::nullopt), (json{{"a", 1}}));
}

}  // namespace
}  // namespace quoravin::routes::states::encode
