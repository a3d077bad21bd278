/*
 * Tests retry and catch at three levels: the pure functions `matches`, `RetryBudget::next` and
 * `caught`, and a whole walk of a small machine whose attempts fail by script. The helpers build
 * retriers, replay failures against a budget until it grants no more, and turn a walk's outcome
 * into text for comparison. Delays are compared as exact durations, in the walk cases through the
 * waits its pace recorded.
 */
#include "services/states/recovery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support/states_walks.hpp"

namespace quoravin::services::states::recovery {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(StatesRecoveryMatches, TheTwoWildcardsAndExactNames) {
    struct Case {
        std::vector<std::string> list;
        std::string error;
        bool is_task;
        bool expected;
    };
    // The cases pair each wildcard with the errors it must leave alone. "States.TaskFailed"
    // outside a task does not take even an error of that very name, since the wildcard rule is
    // applied before the comparison of names; names compare with their case.
    const std::vector<Case> cases = {
        {{"States.ALL"}, "Custom", false, true},
        {{"States.ALL"}, "States.Runtime", true, false},
        {{"States.Runtime"}, "States.Runtime", false, true},
        {{"States.TaskFailed"}, "ValueError", true, true},
        {{"States.TaskFailed"}, "Lambda.ResourceNotFoundException", true, true},
        {{"States.TaskFailed"}, "States.Timeout", true, false},
        {{"States.TaskFailed"}, "States.Runtime", true, false},
        {{"States.TaskFailed"}, "States.TaskFailed", false, false},
        {{"custom"}, "Custom", false, false},
        {{"Other", "Custom"}, "Custom", false, true},
        {{}, "Custom", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matches(c.list, c.error, c.is_task), c.expected)
            << c.error << (c.is_task ? " in a task" : "");
    }
}

// The defaults are those of the States Language: one second, three attempts, a rate of 2 and no
// cap, so a test spells out just the fields it is about.
asl::Retrier retrier(std::vector<std::string> errors, double interval = 1,
                     std::uint32_t attempts = 3, double backoff = 2,
                     std::optional<double> max_delay = std::nullopt) {
    asl::Retrier made;
    made.error_equals = std::move(errors);
    made.interval_seconds = interval;
    made.max_attempts = attempts;
    made.backoff_rate = backoff;
    made.max_delay_seconds = max_delay;
    return made;
}

// The delays a run of failures gets from one retrier list: until it gives up.
std::vector<nanoseconds> delays(const std::vector<asl::Retrier>& retriers,
                                const std::string& error) {
    RetryBudget budget{std::vector<std::uint32_t>(retriers.size(), 0)};
    std::vector<nanoseconds> out;
    const failure::StateError failed(error, "");
    // `next` leaves its budget unchanged, so the budget inside the granted retry has to be carried
    // into the following round; without that the counter would stay at zero and the loop would go
    // on to its guard.
    while (auto retry = budget.next(retriers, failed, true)) {
        out.push_back(retry->delay);
        budget = retry->budget;
        // Ends a list that would keep granting after eleven delays, so that a wrong budget fails
        // the comparison instead of hanging the test.
        if (out.size() > 10) break;
    }
    return out;
}

TEST(StatesRecoveryBudget, BacksOffFromTheFirstMatchingRetrierOnly) {
    const asl::Retrier defaults = retrier({"States.ALL"});
    // The delays are 1×2^0, 1×2^1 and 1×2^2 seconds; the fourth failure finds the counter at 3,
    // equal to the maximum, and gets nothing.
    EXPECT_THAT(delays({defaults}, "E"), ElementsAre(seconds(1), seconds(2), seconds(4)));
    // The third delay would be 3×1.5^2 = 6.75 seconds and is cut to the cap of 5.
    EXPECT_THAT(delays({retrier({"E"}, 3, 3, 1.5, 5)}, "E"),
                ElementsAre(seconds(3), milliseconds(4500), seconds(5)));
    // The first match decides even when it grants nothing.
    EXPECT_THAT(delays({retrier({"E"}, 1, 0), defaults}, "E"), IsEmpty());
    // A retrier that does not match is passed over and keeps its own counter, so the second one
    // starts from its full interval of 2 seconds.
    EXPECT_THAT(delays({retrier({"Other"}, 1, 5), retrier({"E"}, 2, 2)}, "E"),
                ElementsAre(seconds(2), seconds(4)));
    // A negative cap counts as no delay; a back-off past any duration saturates.
    EXPECT_THAT(delays({retrier({"E"}, 1, 2, 2, -3)}, "E"),
                ElementsAre(nanoseconds::zero(), nanoseconds::zero()));
    // The first delay overflows when it is turned into nanoseconds, the second already when the
    // interval is multiplied by the rate; both must end at the largest duration.
    EXPECT_THAT(delays({retrier({"E"}, 1e300, 2, 1e300)}, "E"),
                ElementsAre(nanoseconds::max(), nanoseconds::max()));
}

TEST(StatesRecoveryBudget, CountsOnlyTheRetrierThatGranted) {
    const std::vector<asl::Retrier> retriers = {retrier({"A"}), retrier({"B"})};
    RetryBudget budget{{0, 0}};
    // "B" matches the second retrier, so the second counter alone goes up. The later "A" starts
    // from that returned budget, which gives one retry on each counter and a sum of 2.
    const auto first = budget.next(retriers, failure::StateError("B", ""), false);
    ASSERT_TRUE(first);
    EXPECT_THAT(first->budget.attempts, ElementsAre(0u, 1u));
    EXPECT_THAT(budget.attempts, ElementsAre(0u, 0u));  // left as it was
    const auto second = first->budget.next(retriers, failure::StateError("A", ""), false);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->budget.retry_count(), 2u);
}

// The attempt numbered RetryCount parses that element of `script`: "x" is not JSON and fails the
// attempt with States.IntrinsicFailure, "1" succeeds with the value 1. The raw string needs its
// "~" delimiter because the text itself holds a parenthesis followed by a quote.
const char* retried_machine = R"~({"StartAt": "A", "States": {
    "A": {"Type": "Pass", "End": true,
          "Parameters": {"state.$": "$$.State",
                         "v.$": "States.StringToJson(States.ArrayGetItem($.script, $$.State.RetryCount))"},
          "Retry": [RETRY],
          "Catch": [{"ErrorEquals": ["States.ALL"], "ResultPath": "$.error", "Next": "Caught"}]},
    "Caught": {"Type": "Pass", "InputPath": "$.error.Error", "End": true}}})~";

std::string with_retry(const std::string& retry) {
    std::string machine = retried_machine;
    // The upper-case placeholder is found once; "Retry" and "RetryCount" differ in case and are
    // not touched.
    machine.replace(machine.find("RETRY"), 5, retry);
    return machine;
}

// Gives the output as JSON text, or the failure's message, or "halted" for a halt that carries no
// failure, so one string comparison covers each way a walk can end.
std::string output_of(const engine::Walked& walked) {
    if (const auto* output = std::get_if<json>(&walked)) return output->dump();
    const auto* error = std::get<failure::Halt>(walked).failure();
    return error ? error->what() : "halted";
}

// Each attempt renders its own context object: the one that succeeds shows its RetryCount and
// the time it was entered, after the delays before it.
TEST(StatesRecoveryWalk, RetriesWaitTheirDelaysThenTheCatchTakesOver) {
    struct Case {
        std::string retry;
        json script;
        std::vector<nanoseconds> waits;
        std::string output;
    };
    // The entry times add up the waits: 1+2+4 seconds give 12:00:07, and 3+4.5+5 give
    // 12:00:12.500. In the case with "MaxAttempts": 0 the first retrier matches and grants
    // nothing, so the "States.ALL" after it is not tried and the catcher takes over without a
    // wait.
    const std::vector<Case> cases = {
        {R"({"ErrorEquals": ["States.ALL"]})",
         {"x", "x", "x", "1"},
         {seconds(1), seconds(2), seconds(4)},
         R"({"state":{"EnteredTime":"2024-05-01T12:00:07.000Z","Name":"A","RetryCount":3},"v":1})"},
        {R"({"ErrorEquals": ["States.ALL"]})",
         {"x", "x", "x", "x"},
         {seconds(1), seconds(2), seconds(4)},
         R"("States.IntrinsicFailure")"},
        {R"({"ErrorEquals": ["States.ALL"], "IntervalSeconds": 3, "BackoffRate": 1.5,
             "MaxDelaySeconds": 5})",
         {"x", "x", "x", "1"},
         {seconds(3), milliseconds(4500), seconds(5)},
         R"({"state":{"EnteredTime":"2024-05-01T12:00:12.500Z","Name":"A","RetryCount":3},"v":1})"},
        {R"({"ErrorEquals": ["States.IntrinsicFailure"], "MaxAttempts": 0},
            {"ErrorEquals": ["States.ALL"]})",
         {"x", "1"},
         {},
         R"("States.IntrinsicFailure")"},
        {R"({"ErrorEquals": ["States.ALL"]})",
         {"2"},
         {},
         R"({"state":{"EnteredTime":"2024-05-01T12:00:00.000Z","Name":"A","RetryCount":0},"v":2})"},
    };
    for (const Case& c : cases) {
        // A fresh walker per case starts the time at 12:00:00 again and with no waits or events
        // recorded.
        test_support::Walker walker;
        EXPECT_EQ(output_of(walker.walk(with_retry(c.retry), {{"script", c.script}})), c.output)
            << c.retry;
        EXPECT_EQ(walker.pace->waits(), c.waits) << c.retry;
        // One entry and one exit of A, whatever the number of attempts.
        const auto events = walker.run.journal->events();
        // Stops the case before the two indexed reads below if the journal is shorter. More events
        // may follow, since a caught error goes on to the state "Caught".
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[0].event_type, "PassStateEntered");
        EXPECT_EQ(events[1].event_type, "PassStateExited");
    }
}

TEST(StatesRecoveryCaught, PlacesTheErrorOutputByTheFirstMatchingCatcher) {
    struct Case {
        std::string catchers;
        json input;
        std::string expected;  // the next state and output, or the error
    };
    // Without a ResultPath the error output replaces the input, with "$.err" it is added to it,
    // and with null it is dropped and the input goes on alone. The braces in `{1}` make the array
    // [1], which cannot take a named field, while a bare 1 is a number.
    const std::vector<Case> cases = {
        {R"({"ErrorEquals": ["E"], "Next": "N"})", {{"a", 1}}, R"(N {"Cause":"why","Error":"E"})"},
        {R"({"ErrorEquals": ["E"], "ResultPath": "$.err", "Next": "N"})",
         {{"a", 1}},
         R"(N {"a":1,"err":{"Cause":"why","Error":"E"}})"},
        {R"({"ErrorEquals": ["E"], "ResultPath": null, "Next": "N"})", {{"a", 1}}, R"(N {"a":1})"},
        {R"({"ErrorEquals": ["E"], "ResultPath": "$.err", "Next": "N"})",
         {1},
         "States.ResultPathMatchFailure: Unable to apply ResultPath '$.err': cannot add field "
         "'err' "
         "to [1]"},
        {R"({"ErrorEquals": ["States.ALL"], "Next": "First"},
            {"ErrorEquals": ["E"], "Next": "N"})",
         1, R"(First {"Cause":"why","Error":"E"})"},
        {R"({"ErrorEquals": ["Other"], "Next": "N"})", 1, "E: why"},
    };
    for (const Case& c : cases) {
        // "F" is never run: it just holds the catchers, which are all that `caught` reads from a
        // state.
        const auto definition = asl::Definition::parse(
            R"({"StartAt": "F", "States": {"N": {"Type": "Succeed"}, "First": {"Type": "Succeed"},
                "F": {"Type": "Fail", "Catch": [)" +
            c.catchers + "]}}}");
        const auto taken =
            caught(definition->states.at("F"), c.input, failure::StateError("E", "why"), false);
        std::string got;
        if (const auto* step = std::get_if<run::Step>(&taken)) {
            got = step->next.value_or("-") + " " + step->output.dump();
        } else {
            // Reached when no catcher matched, which hands back the original error, and when the
            // placement failed, which hands back the new one.
            got = std::get<failure::StateError>(taken).what();
        }
        EXPECT_EQ(got, c.expected) << c.catchers;
    }
}

}  // namespace
}  // namespace quoravin::services::states::recovery
