/*
 * Feeds definition texts to asl::Definition::parse and checks either the message of the refusal or
 * the model that comes back. The refusal tests are tables of Case run by expect_all, which uses
 * refusal() to reduce each parse to "ok" or its message. The other tests go through parsed() and
 * look into the model field by field. Many texts are built by with_state, so the state under test
 * is called A. Several cases hold more than one fault and thereby fix the order of reading as well
 * as the wording.
 */
#include "services/states/definition.hpp"

#include <gtest/gtest.h>

namespace quoravin::services::states::definition {
namespace {

using asl::StateKind;

// "ok" or the message the definition is refused with.
std::string refusal(const std::string& text) {
    // Only definition::Error is turned into text. An exception of another type, such as a path or
    // template error that was not translated, escapes and fails the test.
    try {
        const auto parsed = asl::Definition::parse(text);
        // An empty pointer becomes "null", which no case expects, so a parse that returned nothing
        // could not pass for "ok".
        return parsed ? "ok" : "null";
    } catch (const Error& error) {
        return error.what();
    }
}

// A machine whose start state A is `state`, beside the Succeed state Done.
std::string with_state(const std::string& state) {
    // The state is spliced in as raw JSON, without quoting, so it may be a value of any type, as
    // "5" is in one case. The closing "}}" ends States and the root object. Done gives the state a
    // valid target for Next.
    return R"({"StartAt": "A", "States": {"Done": {"Type": "Succeed"}, "A": )" + state + "}}";
}

// For tests that need an accepted definition. The failure is recorded with the full text first,
// and the rethrow then ends the test, so no assertion runs on a missing model.
std::shared_ptr<const asl::Definition> parsed(const std::string& text) {
    try {
        return asl::Definition::parse(text);
    } catch (const Error& error) {
        ADD_FAILURE() << text << " was refused: " << error.what();
        throw;
    }
}

// The reference points into the definition, so the caller has to keep the shared pointer in a
// variable for as long as it uses the state.
const asl::State& state_a(const std::shared_ptr<const asl::Definition>& definition) {
    return definition->states.at("A");
}

struct Case {
    std::string text;
    // An exact match would tie a case to wording that comes from the JSON or timestamp reader; a
    // trailing ": " leaves that part open.
    std::string expected;  // ending in ": " when only the start is fixed
};

void expect_all(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // The checks are EXPECT and not ASSERT, so one wrong message does not hide the cases after
        // it. Each failure prints the definition text, since the table entries have no names.
        const std::string got = refusal(c.text);
        if (c.expected.ends_with(": ")) {
            EXPECT_TRUE(got.starts_with(c.expected)) << c.text << "\n gave " << got;
        } else {
            EXPECT_EQ(got, c.expected) << c.text;
        }
    }
}

// Covers the faults of the outermost machine, from text that is not JSON to a StartAt or Next that
// names no state. The last case shows what is not a fault: A loops to itself, and Lost is reached
// by nothing.
TEST(StatesDefinition, RefusesWholeDefinitionsWithTheirMessages) {
    // The 200 nested arrays are balanced, yet they are expected to be refused as invalid JSON,
    // which means that the reader rejects such deep nesting and that this surfaces as an ordinary
    // Error. An empty object is reported for StartAt because that member is read before States. A
    // null StartAt is a wrong type and not a missing member. A States array gets the same message
    // as a missing States, while an empty States object passes that check and fails only when
    // StartAt is looked up.
    expect_all({
        {"{", "definition is not valid JSON: EOF while parsing an object at line 1 column 1"},
        {"", "definition is not valid JSON: "},
        {std::string(200, '[') + std::string(200, ']'), "definition is not valid JSON: "},
        {"[]", "the state machine must be a JSON object"},
        {"{}", "'StartAt' is required in the state machine"},
        {R"({"StartAt": null, "States": {}})", "'StartAt' in the state machine must be a string"},
        {R"({"StartAt": "A"})", "the state machine has no 'States' object"},
        {R"({"StartAt": "A", "States": []})", "the state machine has no 'States' object"},
        {R"({"StartAt": "A", "States": {}})", "StartAt 'A' of the state machine is not a state"},
        {R"({"StartAt": "B", "States": {"A": {"Type": "Succeed"}}})",
         "StartAt 'B' of the state machine is not a state"},
        {with_state(R"({"Type": "Pass", "Next": "Nowhere"})"),
         "State 'A' transitions to unknown state 'Nowhere'"},
        // Unreachable states and cycles are accepted.
        {R"({"StartAt": "A", "States": {"A": {"Type": "Pass", "Next": "A"},
             "Lost": {"Type": "Fail"}}})",
         "ok"},
    });
}

// Goes through the faults of a single state in groups: the state itself, its data flow, its
// transition, then each type's own members, and last Retry and Catch. A few "ok" cases between
// them mark the limits, such as End "yes" beside a Next, Seconds of 0, and a States.ALL catcher
// that is not the last one.
TEST(StatesDefinition, RefusesStatesWithTheirMessages) {
    // The Map cases with "ItemProcessor": 5 hold two faults each, except the one where the 5 is
    // itself what is reported. They show that ItemsPath, the item selector and MaxConcurrency are
    // all judged before the processor. In the same way, Retry [{"ErrorEquals": []}, 5] is reported
    // for the 5, because the element types are checked before any entry is read. In the Parallel
    // case whose X goes to Done, the target exists in the outer machine but not in the branch, so
    // it is unknown there.
    expect_all({
        {with_state("5"), "State 'A' must be a JSON object"},
        {with_state("{}"), "'Type' is required in A"},
        {with_state(R"({"Type": 5})"), "'Type' in A must be a string"},
        {with_state(R"({"Type": "pass", "End": true})"), "State 'A' has unknown Type 'pass'"},
        // Data flow.
        {with_state(R"({"Type": "Pass", "End": true, "InputPath": "x"})"),
         "State 'A' InputPath: 'x' is not a JSONPath"},
        {with_state(R"({"Type": "Pass", "End": true, "OutputPath": "$.a["})"),
         "State 'A' OutputPath: invalid JSONPath '$.a[': unclosed '['"},
        {with_state(R"({"Type": "Pass", "End": true, "ResultPath": 5})"),
         "State 'A': ResultPath must be a string or null"},
        {with_state(R"({"Type": "Pass", "End": true, "Parameters": {"a.$": 5}})"),
         "State 'A' Parameters: the value of 'a.$' must be a path or intrinsic"},
        {with_state(R"({"Type": "Pass", "End": true, "ResultSelector": {"b": {"a.$": "x"}}})"),
         "State 'A' ResultSelector: 'x' is not a JSONPath"},
        // Transitions.
        {with_state(R"({"Type": "Succeed", "End": true})"),
         "State 'A' is a terminal state and cannot have Next or End"},
        {with_state(R"({"Type": "Fail", "Next": "Done"})"),
         "State 'A' is a terminal state and cannot have Next or End"},
        {with_state(R"({"Type": "Pass"})"), "State 'A' must have exactly one of Next or End"},
        {with_state(R"({"Type": "Pass", "End": false})"),
         "State 'A' must have exactly one of Next or End"},
        {with_state(R"({"Type": "Pass", "End": true, "Next": "Done"})"),
         "State 'A' must have exactly one of Next or End"},
        {with_state(R"({"Type": "Pass", "Next": 5})"), "'Next' in A must be a string"},
        {with_state(R"({"Type": "Pass", "End": "yes", "Next": "Done"})"), "ok"},
        {with_state(R"({"Type": "Succeed", "End": false})"), "ok"},
        // Task resources.
        {with_state(R"({"Type": "Task", "End": true})"), "'Resource' is required in A"},
        {with_state(
             R"({"Type": "Task", "End": true, "Resource": "arn:aws:states:::dynamodb:getItem"})"),
         "State 'A': Resource 'arn:aws:states:::dynamodb:getItem' is not supported by quoravin "
         "(use "
         "a Lambda function ARN or arn:aws:states:::lambda:invoke)"},
        {with_state(
             R"({"Type": "Task", "End": true, "Resource": "arn:aws:states:::lambda:invoke.waitForTaskToken"})"),
         "State 'A': Resource 'arn:aws:states:::lambda:invoke.waitForTaskToken' is not supported "
         "by quoravin (use a Lambda function ARN or arn:aws:states:::lambda:invoke)"},
        {with_state(
             R"({"Type": "Task", "End": true, "Resource": "arn:aws-cn:lambda:cn-north-1:123456789012:function:f"})"),
         "State 'A': Resource 'arn:aws-cn:lambda:cn-north-1:123456789012:function:f' is not "
         "supported by quoravin (use a Lambda function ARN or arn:aws:states:::lambda:invoke)"},
        // Choice.
        {with_state(R"({"Type": "Choice"})"), "Choice state 'A' needs a non-empty 'Choices' array"},
        {with_state(R"({"Type": "Choice", "Choices": []})"),
         "Choice state 'A' needs a non-empty 'Choices' array"},
        {with_state(R"({"Type": "Choice", "Choices": [5]})"),
         "Choice state 'A': each choice rule must be an object"},
        {with_state(
             R"({"Type": "Choice", "Choices": [{"Variable": "$.a", "BooleanLessThan": true, "Next": "Done"}]})"),
         "Choice state 'A': unknown comparison operator 'BooleanLessThan'"},
        {with_state(
             R"({"Type": "Choice", "Default": 5, "Choices": [{"Variable": "$.a", "IsNull": true, "Next": "Done"}]})"),
         "'Default' in A must be a string"},
        {with_state(
             R"({"Type": "Choice", "Default": "Gone", "Choices": [{"Variable": "$.a", "IsNull": true, "Next": "Done"}]})"),
         "State 'A' transitions to unknown state 'Gone'"},
        {with_state(
             R"({"Type": "Choice", "Choices": [{"Variable": "$.a", "IsNull": true, "Next": "Gone"}]})"),
         "State 'A' transitions to unknown state 'Gone'"},
        // Wait.
        {with_state(R"({"Type": "Wait", "End": true})"),
         "Wait state 'A' needs exactly one of Seconds, Timestamp, SecondsPath, TimestampPath"},
        {with_state(R"({"Type": "Wait", "End": true, "Seconds": 1, "SecondsPath": "$.s"})"),
         "Wait state 'A' needs exactly one of Seconds, Timestamp, SecondsPath, TimestampPath"},
        {with_state(R"({"Type": "Wait", "End": true, "Seconds": 1.5})"),
         "Wait state 'A': Seconds must be a non-negative integer"},
        {with_state(R"({"Type": "Wait", "End": true, "Seconds": -1})"),
         "Wait state 'A': Seconds must be a non-negative integer"},
        {with_state(R"({"Type": "Wait", "End": true, "Seconds": 10.0})"),
         "Wait state 'A': Seconds must be a non-negative integer"},
        {with_state(R"({"Type": "Wait", "End": true, "Seconds": 1e1})"),
         "Wait state 'A': Seconds must be a non-negative integer"},
        {with_state(R"({"Type": "Wait", "End": true, "Seconds": "5"})"),
         "Wait state 'A': Seconds must be a non-negative integer"},
        {with_state(R"({"Type": "Wait", "End": true, "Seconds": 0})"), "ok"},
        {with_state(R"({"Type": "Wait", "End": true, "Timestamp": 5})"),
         "Wait state 'A': Timestamp must be a string"},
        {with_state(R"({"Type": "Wait", "End": true, "TimestampPath": null})"),
         "Wait state 'A': TimestampPath must be a string"},
        {with_state(R"({"Type": "Wait", "End": true, "Timestamp": "2024-01-01"})"),
         "Wait state 'A': '2024-01-01' is not a timestamp: "},
        {with_state(R"({"Type": "Wait", "End": true, "Timestamp": "2024-01-01T00:00:00"})"),
         "Wait state 'A': '2024-01-01T00:00:00' is not a timestamp: "},
        {with_state(R"({"Type": "Wait", "End": true, "SecondsPath": "s"})"),
         "Wait state 'A': 's' is not a JSONPath"},
        // Parallel.
        {with_state(R"({"Type": "Parallel", "End": true})"),
         "Parallel state 'A' needs a non-empty 'Branches' array"},
        {with_state(R"({"Type": "Parallel", "End": true, "Branches": []})"),
         "Parallel state 'A' needs a non-empty 'Branches' array"},
        {with_state(R"({"Type": "Parallel", "End": true, "Branches": [5]})"),
         "a branch of 'A' must be a JSON object"},
        {with_state(R"({"Type": "Parallel", "End": true, "Branches": [{"States": {}}]})"),
         "'StartAt' is required in a branch of 'A'"},
        {with_state(R"({"Type": "Parallel", "End": true, "Branches": [{"StartAt": "X"}]})"),
         "a branch of 'A' has no 'States' object"},
        {with_state(
             R"({"Type": "Parallel", "End": true, "Branches": [{"StartAt": "Y", "States": {"X": {"Type": "Succeed"}}}]})"),
         "StartAt 'Y' of a branch of 'A' is not a state"},
        // A branch reaches only its own states.
        {with_state(
             R"({"Type": "Parallel", "End": true, "Branches": [{"StartAt": "X", "States": {"X": {"Type": "Pass", "Next": "Done"}}}]})"),
         "State 'X' transitions to unknown state 'Done'"},
        // Map.
        {with_state(R"({"Type": "Map", "End": true})"), "Map state 'A' needs an ItemProcessor"},
        {with_state(R"({"Type": "Map", "End": true, "ItemProcessor": 5, "ItemsPath": 5})"),
         "'ItemsPath' in A must be a string"},
        {with_state(
             R"({"Type": "Map", "End": true, "ItemProcessor": 5, "ItemSelector": {"a.$": 1}})"),
         "State 'A' ItemSelector: the value of 'a.$' must be a path or intrinsic"},
        {with_state(
             R"({"Type": "Map", "End": true, "ItemProcessor": 5, "Parameters": {"a.$": 1}})"),
         "State 'A' Parameters: the value of 'a.$' must be a path or intrinsic"},
        {with_state(R"({"Type": "Map", "End": true, "ItemProcessor": 5, "MaxConcurrency": 2.0})"),
         "Map state 'A': MaxConcurrency must be a non-negative integer"},
        {with_state(R"({"Type": "Map", "End": true, "ItemProcessor": 5, "MaxConcurrency": -1})"),
         "Map state 'A': MaxConcurrency must be a non-negative integer"},
        {with_state(R"({"Type": "Map", "End": true, "ItemProcessor": 5, "ItemsPath": "items"})"),
         "'items' is not a JSONPath"},
        {with_state(R"({"Type": "Map", "End": true, "ItemProcessor": 5})"),
         "the ItemProcessor of 'A' must be a JSON object"},
        {with_state(R"({"Type": "Map", "End": true, "Iterator": {"StartAt": "X"}})"),
         "the ItemProcessor of 'A' has no 'States' object"},
        // Retry and Catch.
        {with_state(R"({"Type": "Pass", "End": true, "Retry": 5})"),
         "State 'A': Retry must be an array"},
        {with_state(R"({"Type": "Pass", "End": true, "Retry": [{"ErrorEquals": []}, 5]})"),
         "State 'A': Retry entries must be objects"},
        {with_state(R"({"Type": "Pass", "End": true, "Catch": {}})"),
         "State 'A': Catch must be an array"},
        {with_state(R"({"Type": "Pass", "End": true, "Catch": [[]]})"),
         "State 'A': Catch entries must be objects"},
        {with_state(
             R"({"Type": "Pass", "End": true, "Retry": [{"ErrorEquals": ["X"], "IntervalSeconds": "1"}]})"),
         "State 'A': IntervalSeconds must be a number"},
        {with_state(
             R"({"Type": "Pass", "End": true, "Retry": [{"ErrorEquals": ["X"], "BackoffRate": null}]})"),
         "State 'A': BackoffRate must be a number"},
        {with_state(
             R"({"Type": "Pass", "End": true, "Retry": [{"ErrorEquals": ["X"], "IntervalSeconds": 0.5}]})"),
         "State 'A': IntervalSeconds and BackoffRate must be >= 1 and MaxAttempts >= 0"},
        {with_state(
             R"({"Type": "Pass", "End": true, "Retry": [{"ErrorEquals": ["X"], "MaxAttempts": -1}]})"),
         "State 'A': IntervalSeconds and BackoffRate must be >= 1 and MaxAttempts >= 0"},
        {with_state(
             R"({"Type": "Pass", "End": true, "Retry": [{"ErrorEquals": ["X"], "BackoffRate": 0.99}]})"),
         "State 'A': IntervalSeconds and BackoffRate must be >= 1 and MaxAttempts >= 0"},
        // The numbers are read before ErrorEquals, and MaxDelaySeconds after it.
        {with_state(R"({"Type": "Pass", "End": true, "Retry": [{"MaxAttempts": -1}]})"),
         "State 'A': IntervalSeconds and BackoffRate must be >= 1 and MaxAttempts >= 0"},
        {with_state(R"({"Type": "Pass", "End": true, "Retry": [{"MaxDelaySeconds": "x"}]})"),
         "State 'A': ErrorEquals must be a non-empty array"},
        {with_state(
             R"({"Type": "Pass", "End": true, "Retry": [{"ErrorEquals": ["X"], "MaxDelaySeconds": "x"}]})"),
         "State 'A': MaxDelaySeconds must be a number"},
        {with_state(R"({"Type": "Pass", "End": true, "Retry": [{"ErrorEquals": []}]})"),
         "State 'A': ErrorEquals must be a non-empty array"},
        {with_state(
             R"({"Type": "Pass", "End": true, "Catch": [{"ErrorEquals": "X", "Next": "Done"}]})"),
         "State 'A': ErrorEquals must be a non-empty array"},
        {with_state(R"({"Type": "Pass", "End": true, "Retry": [{"ErrorEquals": ["X", 5]}]})"),
         "State 'A': ErrorEquals must contain strings"},
        {with_state(
             R"({"Type": "Pass", "End": true, "Retry": [{"ErrorEquals": ["States.ALL", "X"]}]})"),
         "State 'A': States.ALL must appear alone in ErrorEquals"},
        {with_state(
             R"({"Type": "Pass", "End": true, "Retry": [{"ErrorEquals": ["States.ALL"]}, {"ErrorEquals": ["X"]}]})"),
         "State 'A': a Retry with States.ALL must be the last retrier"},
        {with_state(
             R"({"Type": "Pass", "End": true, "Catch": [{"ErrorEquals": ["States.ALL"], "Next": "Done"}, {"ErrorEquals": ["X"], "Next": "Done"}]})"),
         "ok"},
        {with_state(R"({"Type": "Pass", "End": true, "Catch": [{"ErrorEquals": ["X"]}]})"),
         "'Next' is required in A"},
        {with_state(
             R"({"Type": "Pass", "End": true, "Catch": [{"ErrorEquals": ["X"], "Next": "Done", "ResultPath": "r"}]})"),
         "State 'A' ResultPath: 'r' is not a JSONPath"},
        {with_state(
             R"({"Type": "Pass", "End": true, "Catch": [{"ErrorEquals": ["X"], "Next": "Done", "ResultPath": []}]})"),
         "State 'A': ResultPath must be a string or null"},
        {with_state(
             R"({"Type": "Pass", "End": true, "Catch": [{"ErrorEquals": ["X"], "Next": "Gone"}]})"),
         "State 'A' transitions to unknown state 'Gone'"},
    });
}

// Fixes which fault wins when a definition has several. The reader stops at its first one, so
// reordering reads in state(), targets() or definition() changes the message and fails here.
TEST(StatesDefinition, ReportsTheFirstFaultInNameOrder) {
    // In the first text B is written before A, but A is reported, because order follows the names
    // and not the text. In the second, A and B both have unknown targets, yet C's missing
    // transition wins, since targets are checked only after all states are read. The third removes
    // C, and A's target X is then the first one found. The case with Retry 5 and no transition
    // reports the transition, as Retry is read after it.
    expect_all({
        // Of two broken states the one whose name sorts first is reported.
        {R"({"StartAt": "A", "States": {"B": {"Type": "Nope"}, "A": {"Type": "Pass"}}})",
         "State 'A' must have exactly one of Next or End"},
        // Unknown targets are looked for only once every state has parsed, in name order.
        {R"({"StartAt": "A", "States": {"B": {"Type": "Pass", "Next": "Y"},
             "A": {"Type": "Pass", "Next": "X"}, "C": {"Type": "Pass"}}})",
         "State 'C' must have exactly one of Next or End"},
        {R"({"StartAt": "A", "States": {"B": {"Type": "Pass", "Next": "Y"},
             "A": {"Type": "Pass", "Next": "X"}}})",
         "State 'A' transitions to unknown state 'X'"},
        // Catchers come before Next among one state's targets.
        {with_state(
             R"({"Type": "Pass", "Next": "X", "Catch": [{"ErrorEquals": ["E"], "Next": "Y"}]})"),
         "State 'A' transitions to unknown state 'Y'"},
        // Type members come before the data flow, which comes before the transition.
        {with_state(R"({"Type": "Task", "Resource": "r", "InputPath": "x"})"),
         "State 'A': Resource 'r' is not supported by quoravin (use a Lambda function ARN or "
         "arn:aws:states:::lambda:invoke)"},
        {with_state(R"({"Type": "Pass", "InputPath": "x", "Retry": 5})"),
         "State 'A' InputPath: 'x' is not a JSONPath"},
        {with_state(R"({"Type": "Pass", "Retry": 5})"),
         "State 'A' must have exactly one of Next or End"},
        // With both, ItemSelector is read and Parameters is not.
        {with_state(R"({"Type": "Map", "End": true, "ItemSelector": {}, "Parameters": {"a.$": 1},
             "ItemProcessor": {"StartAt": "X", "States": {"X": {"Type": "Succeed"}}}})"),
         "ok"},
    });
}

// One state carries explicit nulls, set values and absent members side by side, so that defaults
// can be told from values that were written.
TEST(StatesDefinition, ReadsMembersWithTheirDefaults) {
    // The three retriers cover the defaults, fractional or unusual numbers, and a count too large
    // for 32 bits. States.ALL stands last among the retriers, where it has to be, but first among
    // the catchers, where its position is free.
    const auto definition = parsed(with_state(R"({"Type": "Pass", "Next": "Done",
        "InputPath": null, "ResultPath": "$.r", "Result": null,
        "Retry": [{"ErrorEquals": ["X"]},
                  {"ErrorEquals": ["Y", "Y"], "MaxAttempts": 2.9, "IntervalSeconds": 1,
                   "BackoffRate": 1, "MaxDelaySeconds": -5},
                  {"ErrorEquals": ["States.ALL"], "MaxAttempts": 1e12}],
        "Catch": [{"ErrorEquals": ["States.ALL"], "Next": "Done", "ResultPath": null},
                  {"ErrorEquals": ["E"], "Next": "A"}]})"));
    EXPECT_EQ(definition->start_at, "A");
    const asl::State& state = state_a(definition);
    // InputPath was written as null, which leaves the optional empty; the absent OutputPath below
    // becomes "$" instead.
    EXPECT_FALSE(state.flow.input_path.has_value());
    // ASSERT is needed before the optional is dereferenced: with EXPECT the test would run on into
    // an empty one.
    ASSERT_TRUE(state.flow.output_path.has_value());
    EXPECT_EQ(state.flow.output_path->source, "$");
    EXPECT_TRUE(state.flow.output_path->steps.empty());
    EXPECT_EQ(state.flow.result_path->source, "$.r");
    // Templates differ from paths in that an absent one has no default and stays empty.
    EXPECT_FALSE(state.flow.parameters.has_value());
    EXPECT_FALSE(state.flow.result_selector.has_value());
    const auto& pass = std::get<StateKind::Pass>(state.kind.type);
    // "Result": null is a value of its own. The optional is filled and holds a JSON null, where an
    // absent Result would leave it empty.
    ASSERT_TRUE(pass.result.has_value());
    EXPECT_TRUE(pass.result->is_null());
    EXPECT_EQ(std::get<asl::Transition::Next>(state.transition.kind).name, "Done");

    // Stops the test before the indexing below could run past the end of a shorter list.
    ASSERT_EQ(state.retry.size(), 3u);
    EXPECT_EQ(state.retry[0].error_equals, std::vector<std::string>{"X"});
    // The first entry has nothing but ErrorEquals, so this and the next three checks see the
    // defaults: 1 second, 3 attempts, a rate of 2 and no upper delay.
    EXPECT_EQ(state.retry[0].interval_seconds, 1);
    EXPECT_EQ(state.retry[0].max_attempts, 3u);
    EXPECT_EQ(state.retry[0].backoff_rate, 2);
    EXPECT_FALSE(state.retry[0].max_delay_seconds.has_value());
    // The repeated name is kept, as names are neither sorted nor made unique.
    EXPECT_EQ(state.retry[1].error_equals, (std::vector<std::string>{"Y", "Y"}));
    // MaxAttempts was 2.9 and is cut down, not rounded to 3.
    EXPECT_EQ(state.retry[1].max_attempts, 2u);
    EXPECT_EQ(state.retry[1].backoff_rate, 1);
    // The written -5 arrives unchanged, as the minimum checks cover the interval, the attempts and
    // the rate but not this member.
    EXPECT_EQ(state.retry[1].max_delay_seconds, -5);
    // 1e12 is capped at the largest 32-bit unsigned value, 2^32 - 1.
    EXPECT_EQ(state.retry[2].max_attempts, 4294967295u);

    ASSERT_EQ(state.catch_.size(), 2u);
    EXPECT_EQ(state.catch_[0].next, "Done");
    // ResultPath follows the same rule in a catcher as in a state: null gives an empty optional
    // here, and the second catcher, which leaves it out, gets "$".
    EXPECT_FALSE(state.catch_[0].result_path.has_value());
    EXPECT_EQ(state.catch_[1].result_path->source, "$");

    // Done has neither Next nor End and needs none: a Succeed state gets the Terminal transition.
    EXPECT_TRUE(std::holds_alternative<asl::Transition::Terminal>(
        definition->states.at("Done").transition.kind));
}

// A single machine chains the states through Next, so each target must resolve for the parse to
// succeed. F's Default leads back to A, which makes a cycle through a Choice. Succeed and Fail
// appear inside the nested machines.
TEST(StatesDefinition, ReadsEachKindOfState) {
    // A also has Comment and TimeoutSeconds, which the reader does not look at and which must not
    // cause a refusal.
    const auto definition = parsed(R"({"StartAt": "A", "States": {
        "A": {"Type": "Task", "Resource": "arn:aws:lambda:us-east-1:123456789012:function:f:live",
              "Next": "B", "Parameters": null, "Comment": "ignored", "TimeoutSeconds": 5},
        "B": {"Type": "Task", "Resource": "arn:aws:states:::sqs:sendMessage", "Next": "C"},
        "C": {"Type": "Wait", "Timestamp": "2024-03-01T01:00:00+01:00", "Next": "D"},
        "D": {"Type": "Map", "Next": "E", "MaxConcurrency": 0,
              "Iterator": {"StartAt": "I", "States": {"I": {"Type": "Fail"}}},
              "ItemProcessor": {"StartAt": "P", "States": {"P": {"Type": "Succeed"}}}},
        "E": {"Type": "Parallel", "Next": "F", "Branches": [
              {"StartAt": "X", "States": {"X": {"Type": "Pass", "End": true}}},
              {"StartAt": "Y", "States": {"Y": {"Type": "Fail", "Error": "E", "Cause": "c"}}}]},
        "F": {"Type": "Choice", "Default": "A", "Choices": [
              {"Variable": "$.x", "IsPresent": true, "Next": "G"}]},
        "G": {"Type": "Wait", "SecondsPath": "$.s", "End": true}}})");
    const auto& states = definition->states;
    // std::get throws when the variant holds another alternative, so each of these lookups also
    // checks the type of the state and of its resource.
    const auto& function = std::get<asl::TaskResource::Function>(
        std::get<StateKind::Task>(states.at("A").kind.type).resource.kind);
    // The alias at the end of the ARN is kept, as the stored value is the Resource text itself.
    EXPECT_EQ(function.arn, "arn:aws:lambda:us-east-1:123456789012:function:f:live");
    // A's "Parameters": null counts as a template whose source is null, unlike an absent
    // Parameters, which D below shows as empty.
    ASSERT_TRUE(states.at("A").flow.parameters.has_value());
    EXPECT_TRUE(states.at("A").flow.parameters->source().is_null());
    EXPECT_TRUE(std::holds_alternative<asl::TaskResource::SqsSendMessage>(
        std::get<StateKind::Task>(states.at("B").kind.type).resource.kind));

    const auto& when = std::get<asl::WaitFor::Timestamp>(
        std::get<StateKind::Wait>(states.at("C").kind.type).wait.kind);
    // 01:00 at an offset of +01:00 is midnight UTC on 1 March 2024, which is 1709251200 seconds
    // after the epoch. The offset is kept beside it as 60 minutes, so the written form is not lost
    // in the conversion.
    EXPECT_EQ(when.time.utc.seconds, 1709251200);
    EXPECT_EQ(when.time.offset_minutes, 60);

    const auto& map = std::get<StateKind::Map>(states.at("D").kind.type);
    // D has both members, and the start state P comes from ItemProcessor; the older Iterator would
    // have given I.
    EXPECT_EQ(map.processor->start_at, "P");
    EXPECT_EQ(map.items_path.source, "$");
    // An explicit 0 is accepted and equals the value used when MaxConcurrency is absent.
    EXPECT_EQ(map.max_concurrency, 0u);
    // With neither ItemSelector nor Parameters written, the selector stays empty. The state's own
    // parameters are empty too, as they are for each Map.
    EXPECT_FALSE(map.item_selector.has_value());
    EXPECT_FALSE(states.at("D").flow.parameters.has_value());

    const auto& parallel = std::get<StateKind::Parallel>(states.at("E").kind.type);
    // Guards the two index accesses below. The branches keep the order of the array, X first and Y
    // second.
    ASSERT_EQ(parallel.branches.size(), 2u);
    EXPECT_EQ(parallel.branches[0].start_at, "X");
    // Y is looked up in the states of its own branch, since each branch is a separate definition
    // with its own map of names.
    const auto& fail = std::get<StateKind::Fail>(parallel.branches[1].states.at("Y").kind.type);
    EXPECT_EQ(fail.error, "E");
    EXPECT_EQ(fail.cause, "c");

    const auto& choice = std::get<StateKind::Choice>(states.at("F").kind.type);
    ASSERT_EQ(choice.choices.size(), 1u);
    EXPECT_EQ(choice.choices[0].next, "G");
    // Comparing the optional with a string is true only when it holds a value, so this also checks
    // that Default was read.
    EXPECT_EQ(choice.default_, "A");

    EXPECT_EQ(std::get<asl::WaitFor::SecondsPath>(
                  std::get<StateKind::Wait>(states.at("G").kind.type).wait.kind)
                  .path.source,
              "$.s");
    // G has End true and no Next, which gives End and not the Terminal transition that Succeed,
    // Fail and Choice states get.
    EXPECT_TRUE(std::holds_alternative<asl::Transition::End>(states.at("G").transition.kind));
}

// Checks by rendering that the stored templates are usable as they come out of the parse: paths,
// an intrinsic and the context are evaluated, not just kept as text.
TEST(StatesDefinition, KeepsTemplatesCompiled) {
    // The raw string needs the delimiter j because the States.Format call ends in a parenthesis
    // followed by a quote, which would close a plain raw string early.
    const auto definition = parsed(with_state(R"j({"Type": "Pass", "End": true,
        "Parameters": {"a": 1, "a.$": "$.b", "f.$": "States.Format('{} and {}', $.x, $.y)"},
        "ResultSelector": {"c.$": "$$.Execution.Id"}})j"));
    const asl::State& state = state_a(definition);
    ASSERT_TRUE(state.flow.parameters.has_value());
    // Here {1, 2} becomes a JSON array, while the pairs that start with a string make the outer
    // value an object. x is a number and y a string, so the format call sees both types.
    const nlohmann::json input = {{"b", {1, 2}}, {"x", 1}, {"y", "x"}};
    // The template has both "a" and "a.$". They lead to the same output key, and the expected [1,
    // 2] shows that the path's value replaces the literal 1. The format call writes the number as
    // 1 and the string without quotes, giving "1 and x".
    EXPECT_EQ(state.flow.parameters->render(input, nlohmann::json::object()),
              (nlohmann::json{{"a", {1, 2}}, {"f", "1 and x"}}));
    // The double braces matter: {{"Id", "e-1"}} is an object with one member, whereas {"Id",
    // "e-1"} would be an array of two strings.
    const nlohmann::json context = {{"Execution", {{"Id", "e-1"}}}};
    // The input is empty and the value sits in the second argument, so a result of "e-1" proves
    // that "$$" paths read the context and not the input.
    EXPECT_EQ(state.flow.result_selector->render(nlohmann::json::object(), context),
              (nlohmann::json{{"c", "e-1"}}));
}

}  // namespace
}  // namespace quoravin::services::states::definition
