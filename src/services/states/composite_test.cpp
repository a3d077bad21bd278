/*
 * Walks small state machines built around one Map or Parallel state and checks what comes out.
 * Each test writes a definition as JSON, gives it with an input to a StatesBench, and examines the
 * result, which holds either the output JSON or a Halt. Most also compare the recorded events,
 * whose order shows where the walk stopped. Where a Task is involved, its function replies are
 * scripted before the walk and the calls read back after it, so work that must not run shows up as
 * a missing call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "services/states/engine.hpp"
#include "test_support/states_doubles.hpp"

namespace quoravin::services::states {
namespace {

using nlohmann::json;
using test_support::StatesBench;
using Returned = invocation::Returned;
using FunctionError = invocation::FunctionError;

// Used both to script replies and as the Task's Resource; the two have to agree for a scripted
// reply to reach the state.
constexpr const char* check_arn = "arn:aws:lambda:us-east-1:123456789012:function:check";

// Gives null both when the walk produced an output and when its halt carries no failure, so the
// tests assert non-null before dereferencing. The pointer is reached through the walk's result,
// which callers therefore keep in a local variable.
const failure::StateError* composite_failure(const engine::Walked& walked) {
    const auto* halt = std::get_if<failure::Halt>(&walked);
    return halt ? halt->failure() : nullptr;
}

// A machine of one Map state "Each" over "$.items" that ends it; `each` holds the rest of the
// state (its ItemProcessor and whatever else a test sets).
json items_map(json each) {
    // These three assignments overwrite whatever the caller put under the same keys, so a test
    // cannot use this helper for another type or path.
    each["Type"] = "Map";
    each["ItemsPath"] = "$.items";
    each["End"] = true;
    // A braced list made up solely of pairs that start with a string becomes a JSON object, so
    // this yields nested objects and not arrays.
    return json{{"StartAt", "Each"}, {"States", {{"Each", std::move(each)}}}};
}

// Three items meet a success, an error and a reply that must stay unused. The Map has neither
// Retry nor Catch, so the iteration's failure ends the whole walk.
TEST(StatesComposite, MapStopsAtTheFirstFailingIteration) {
    StatesBench bench;
    bench.functions->script(
        check_arn, {Returned{json("one")}, FunctionError{"Bad", "no"}, Returned{json("three")}});
    // The selector is rendered anew for each item from its zero-based index and its value: item
    // "b" becomes {"at": 1, "item": "b"}.
    const json definition = items_map(
        {{"ItemSelector", {{"at.$", "$$.Map.Item.Index"}, {"item.$", "$$.Map.Item.Value"}}},
         {"ItemProcessor",
          {{"StartAt", "Check"},
           {"States", {{"Check", {{"Type", "Task"}, {"Resource", check_arn}, {"End", true}}}}}}}});
    const auto walked = bench.walk(definition.dump(), json{{"items", {"a", "b", "c"}}});

    ASSERT_NE(composite_failure(walked), nullptr);
    // The Map passes the iteration's failure on unchanged: the error is the function's own error
    // type, and the cause is a string holding JSON text.
    EXPECT_EQ(*composite_failure(walked),
              failure::StateError("Bad", R"({"errorMessage":"no","errorType":"Bad"})"));
    // The iteration's failure is recorded before the state's, and no MapStateExited follows
    // because nothing caught it. Iteration events show Each since their details carry the state's
    // name; MapStateStarted has only a length and shows a dash.
    EXPECT_EQ(bench.history(), (std::vector<std::string>{
                                   "1 MapStateEntered Each 0.000",
                                   "2 MapStateStarted - 0.000",
                                   "3 MapIterationStarted Each 0.000",
                                   "4 TaskStateEntered Check 0.000",
                                   "5 LambdaFunctionScheduled - 0.000",
                                   "6 LambdaFunctionStarted - 0.000",
                                   "7 LambdaFunctionSucceeded - 0.000",
                                   "8 TaskStateExited Check 0.000",
                                   "9 MapIterationSucceeded Each 0.000",
                                   "10 MapIterationStarted Each 0.000",
                                   "11 TaskStateEntered Check 0.000",
                                   "12 LambdaFunctionScheduled - 0.000",
                                   "13 LambdaFunctionStarted - 0.000",
                                   "14 LambdaFunctionFailed - 0.000",
                                   "15 MapIterationFailed Each 0.000",
                                   "16 MapStateFailed - 0.000",
                               }));
    EXPECT_EQ(bench.details("MapStateStarted").at(0), (json{{"length", 3}}));
    EXPECT_EQ(bench.details("MapIterationFailed").at(0), (json{{"index", 1}, {"name", "Each"}}));
    // The third item never ran; each ran with its rendered selector.
    const auto calls = bench.functions->calls();
    // Stops here on a wrong count, as the lines below index both calls.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].input, (json{{"at", 0}, {"item", "a"}}));
    EXPECT_EQ(calls[1].input, (json{{"at", 1}, {"item", "b"}}));
}

// Without an ItemSelector each element is itself the input of its iteration, so 1 becomes {"v": 1}
// and "x" becomes {"v": "x"}. ResultPath then puts the gathered array beside the original items.
// An empty array is no error: the loop has nothing to run and the state succeeds with an empty
// array.
TEST(StatesComposite, MapGathersOutputsInItemOrder) {
    struct Case {
        json input;
        json output;
        std::vector<std::string> events;
    };
    const json definition = items_map(
        {{"ItemProcessor",
          {{"StartAt", "Wrap"},
           {"States",
            {{"Wrap", {{"Type", "Pass"}, {"Parameters", {{"v.$", "$"}}}, {"End", true}}}}}}},
         {"ResultPath", "$.done"}});
    const std::vector<Case> cases{
        {json{{"items", {1, "x"}}},
         json{{"done", {{{"v", 1}}, {{"v", "x"}}}}, {"items", {1, "x"}}},
         {"MapStateEntered", "MapStateStarted", "MapIterationStarted", "PassStateEntered",
          "PassStateExited", "MapIterationSucceeded", "MapIterationStarted", "PassStateEntered",
          "PassStateExited", "MapIterationSucceeded", "MapStateSucceeded", "MapStateExited"}},
        {json{{"items", json::array()}},
         json{{"done", json::array()}, {"items", json::array()}},
         {"MapStateEntered", "MapStateStarted", "MapStateSucceeded", "MapStateExited"}},
    };
    for (const auto& c : cases) {
        // A new bench for each case keeps the first case's events out of the second case's
        // journal.
        StatesBench bench;
        const auto walked = bench.walk(definition.dump(), c.input);
        // Without this check, std::get on a halted walk would throw and hide which input was at
        // fault.
        ASSERT_TRUE(std::holds_alternative<json>(walked)) << c.input;
        EXPECT_EQ(std::get<json>(walked), c.output);
        std::vector<std::string> types;
        for (const auto& event : bench.run.journal->events()) types.push_back(event.event_type);
        EXPECT_EQ(types, c.events);
    }
}

// A stop is not a failure, so even a Catch for States.ALL must not take it: the state Never is
// there to show up in the history if it did.
TEST(StatesComposite, AStopInsideAnIterationEndsTheMapAndTheWalk) {
    StatesBench bench;
    const json definition{
        {"StartAt", "Each"},
        {"States",
         {{"Each",
           {{"Type", "Map"},
            {"ItemsPath", "$"},
            {"ItemProcessor",
             {{"StartAt", "Nap"},
              {"States", {{"Nap", {{"Type", "Wait"}, {"Seconds", 3600}, {"End", true}}}}}}},
            {"Catch", {{{"ErrorEquals", {"States.ALL"}}, {"Next", "Never"}}}},
            {"End", true}}},
          {"Never", {{"Type", "Succeed"}}}}}};
    // The walk blocks in its wait, so it needs a thread of its own. A deferred launch would start
    // it only at get(), after the wait for it below.
    auto walked = std::async(std::launch::async, [&] {
        return bench.walk(definition.dump(), json{1, 2});
    });
    // With no parking threshold, the iteration's wait holds its thread.
    bench.pace->await_waiting();
    // Stopping only after the wait has begun fixes the history; an earlier stop could end the walk
    // before Nap was entered.
    bench.run.stop->finish();
    const auto result = walked.get();

    ASSERT_TRUE(std::holds_alternative<failure::Halt>(result));
    EXPECT_TRUE(std::get<failure::Halt>(result).is_stopped());
    // A stopped halt does not count as interrupted, so the Map still records both failure events.
    // The wait has no exit event, and the second item never starts.
    EXPECT_EQ(bench.history(), (std::vector<std::string>{
                                   "1 MapStateEntered Each 0.000",
                                   "2 MapStateStarted - 0.000",
                                   "3 MapIterationStarted Each 0.000",
                                   "4 WaitStateEntered Nap 0.000",
                                   "5 MapIterationFailed Each 0.000",
                                   "6 MapStateFailed - 0.000",
                               }));
}

// The three inputs cover an object, a string and a path that finds nothing. The first two are
// found but are not arrays, the last is not found at all, and all of them end in the same failure.
TEST(StatesComposite, MapItemsPathMustFindAnArray) {
    for (const auto& input :
         {json{{"items", {{"a", 1}}}}, json{{"items", "abc"}}, json::object()}) {
        StatesBench bench;
        const auto walked = bench.walk(
            items_map(
                {{"ItemProcessor",
                  {{"StartAt", "P"}, {"States", {{"P", {{"Type", "Pass"}, {"End", true}}}}}}}})
                .dump(),
            input);
        ASSERT_NE(composite_failure(walked), nullptr) << input;
        EXPECT_EQ(*composite_failure(walked),
                  failure::StateError("States.Runtime",
                                      "Map ItemsPath '$.items' does not reference an array"));
        // The array is looked up before the start is recorded, so a bad path leaves no
        // MapStateStarted event.
        EXPECT_TRUE(bench.details("MapStateStarted").empty());
    }
}

// Branches run one after another, so the Fail state in the first one keeps the Task in the second
// from ever starting. The failure then goes to the Parallel state's own Catch, which matches on
// the error name.
TEST(StatesComposite, ParallelFailureIsCaughtByItsOwnCatch) {
    StatesBench bench;
    bench.functions->script(check_arn, {Returned{json("never")}});
    const json definition{
        {"StartAt", "Both"},
        {"States",
         {{"Both",
           {{"Type", "Parallel"},
            {"Branches",
             {{{"StartAt", "Refuse"},
               {"States",
                {{"Refuse", {{"Type", "Fail"}, {"Error", "Refused"}, {"Cause", "by policy"}}}}}},
              {{"StartAt", "Check"},
               {"States",
                {{"Check", {{"Type", "Task"}, {"Resource", check_arn}, {"End", true}}}}}}}},
            {"Catch", {{{"ErrorEquals", {"Refused"}}, {"ResultPath", "$.why"}, {"Next", "Done"}}}},
            {"Next", "Done"}}},
          {"Done", {{"Type", "Succeed"}}}}}};
    const auto walked = bench.walk(definition.dump(), json{{"order", 1}});

    ASSERT_TRUE(std::holds_alternative<json>(walked));
    // The catcher's ResultPath adds the error and cause under "why" and leaves the state's input,
    // here "order", in place.
    EXPECT_EQ(std::get<json>(walked),
              (json{{"order", 1}, {"why", {{"Cause", "by policy"}, {"Error", "Refused"}}}}));
    // A caught failure still lets the state exit: ParallelStateFailed is followed by
    // ParallelStateExited, and the walk goes on to Done. The Fail state itself records only its
    // entry.
    EXPECT_EQ(bench.history(), (std::vector<std::string>{
                                   "1 ParallelStateEntered Both 0.000",
                                   "2 ParallelStateStarted - 0.000",
                                   "3 FailStateEntered Refuse 0.000",
                                   "4 ParallelStateFailed - 0.000",
                                   "5 ParallelStateExited Both 0.000",
                                   "6 SucceedStateEntered Done 0.000",
                                   "7 SucceedStateExited Done 0.000",
                               }));
    // The scripted reply was never asked for, which proves that the second branch did not run.
    EXPECT_TRUE(bench.functions->calls().empty());
}

// Outputs are placed by the branch's position in the definition and may differ in type, here a
// number and a string.
TEST(StatesComposite, ParallelGathersBranchOutputsInOrder) {
    StatesBench bench;
    const json definition{
        {"StartAt", "Both"},
        {"States",
         {{"Both",
           {{"Type", "Parallel"},
            {"Branches",
             {{{"StartAt", "One"},
               {"States", {{"One", {{"Type", "Pass"}, {"Result", 1}, {"End", true}}}}}},
              {{"StartAt", "A"},
               {"States", {{"A", {{"Type", "Pass"}, {"Result", "a"}, {"End", true}}}}}}}},
            {"ResultPath", "$.both"},
            {"End", true}}}}}};
    const auto walked = bench.walk(definition.dump(), json{{"keep", true}});
    ASSERT_TRUE(std::holds_alternative<json>(walked));
    // "keep" survives because ResultPath stores the array under a new key of the input.
    EXPECT_EQ(std::get<json>(walked), (json{{"both", {1, "a"}}, {"keep", true}}));
}

}  // namespace
}  // namespace quoravin::services::states
