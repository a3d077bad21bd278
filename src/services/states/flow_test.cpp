/*
 * Runs one table of data-flow fields through two kinds of state and compares the output text or
 * the error text. Pass states go through a whole walk of a one-state machine, while Task states
 * are driven by hand through prepare and finish, with the test standing in for the call. A row
 * therefore has to hold for both kinds. The last test calls select and place directly and checks
 * that they leave their input unchanged.
 */
#include "services/states/flow.hpp"

#include <gtest/gtest.h>

#include "services/states/failure.hpp"
#include "test_support/states_walks.hpp"

namespace quoravin::services::states::flow {
namespace {

using nlohmann::json;

// The output's compact text, or "{error}: {cause}".
template <typename Fn>
std::string outcome(Fn&& fn) {
    // Catches StateError alone, so an exception of another type escapes and fails the test instead
    // of passing as an outcome.
    try {
        return fn().dump();
    } catch (const failure::StateError& error) {
        return error.what();
    }
}

struct FlowCase {
    std::string members;         // the state's data-flow members, as JSON members
    std::optional<json> result;  // Pass's Result; the Task call's result (else it echoes)
    json input;
    std::string expected;
};

const std::vector<FlowCase>& flow_cases() {
    // The inner braces build JSON by nlohmann's rules: a list of pairs that each start with a
    // string, such as {{"a", 1}}, becomes an object, while {1, 2} becomes an array. Expected
    // objects have their keys in sorted order, as dump writes them, so "a" comes before "x".
    static const std::vector<FlowCase> cases = {
        {R"("ResultPath": null)", json{{"r", 1}}, {{"a", 1}}, R"({"a":1})"},
        {R"("ResultPath": "$.a.b")", json{{"r", 1}}, {{"x", 1}}, R"({"a":{"b":{"r":1}},"x":1})"},
        {R"("ResultPath": "$.x")", json{{"r", 1}}, {{"x", 1}, {"y", 2}}, R"({"x":{"r":1},"y":2})"},
        {R"("ResultPath": "$.x.y")",
         json{{"r", 1}},
         {{"x", 5}},
         "States.ResultPathMatchFailure: Unable to apply ResultPath '$.x.y': cannot add field 'y' "
         "to 5"},
        {R"("ResultPath": "$.a")",
         json{{"r", 1}},
         {1, 2},
         "States.ResultPathMatchFailure: Unable to apply ResultPath '$.a': cannot add field 'a' to "
         "[1,2]"},
        {R"("ResultPath": "$.r", "OutputPath": "$.missing")",
         json{{"r", 1}},
         {{"a", 1}},
         R"(States.Runtime: Invalid path '$.missing' : No results for path in '{"a":1,"r":{"r":1}}')"},
        {R"("ResultPath": "$.r", "OutputPath": "$.r")", json("v"), {{"a", 1}}, R"("v")"},
        {R"("InputPath": null, "Parameters": {"k.$": "$"})", std::nullopt, "text", R"({"k":{}})"},
        {R"("InputPath": "$.a", "Parameters": {"v.$": "$.b"}, "ResultPath": "$.out")",
         std::nullopt,
         {{"a", {{"b", 2}}}, {"c", 3}},
         R"({"a":{"b":2},"c":3,"out":{"v":2}})"},
        {R"("ResultSelector": {"s.$": "$.r"})", json{{"r", 1}}, {{"a", 1}}, R"({"s":1})"},
        {R"("InputPath": "$.none")",
         json{{"r", 1}},
         {{"a", 1}},
         R"(States.Runtime: Invalid path '$.none' : No results for path in '{"a":1}')"},
        {R"("OutputPath": null)", json{{"r", 1}}, {{"a", 1}}, "{}"},
    };
    return cases;
}

std::string machine(const std::string& state) {
    return R"({"StartAt": "A", "States": {"A": )" + state + "}}";
}

TEST(StatesDataFlow, PassStatesApplyEveryFieldInOrder) {
    for (const FlowCase& c : flow_cases()) {
        std::string state = R"({"Type": "Pass", "End": true, )" + c.members;
        // Without a Result a Pass state hands on its effective input, which is what the rows with
        // nullopt rely on: InputPath null with Parameters {"k.$": "$"} gives {"k":{}}.
        if (c.result) state += R"(, "Result": )" + c.result->dump();
        state += "}";
        test_support::Walker walker;
        const auto walked = walker.walk(machine(state), c.input);
        std::string got;
        if (const auto* output = std::get_if<json>(&walked)) {
            got = output->dump();
        } else {
            const auto* error = std::get<failure::Halt>(walked).failure();
            // A halt that carries no failure has no message, so a fixed word stands for it and the
            // comparison fails readably instead of dereferencing null.
            got = error ? error->what() : "halted";
        }
        EXPECT_EQ(got, c.expected) << state;
    }
}

// A Task state's fields around its call: the same table, the call answering the row's result
// or echoing its effective input.
TEST(StatesDataFlow, TaskStatesApplyTheSameFieldsAroundTheirCall) {
    for (const FlowCase& c : flow_cases()) {
        const std::string state =
            R"({"Type": "Task", "Resource": "arn:aws:lambda:us-east-1:000000000000:function:f", )"
            R"("End": true, )" +
            c.members + "}";
        test_support::Walker walker;
        const auto definition = asl::Definition::parse(machine(state));
        // A reference into the parsed definition, which therefore has to outlive the visit.
        const asl::State& task = definition->states.at("A");
        const run::Visit visit{walker.run.context_for("A", walker.clock->now(), 0), "A", task,
                               c.input, walker.run};
        EXPECT_EQ(outcome([&] {
                      // prepare runs even when the row supplies a result, since its errors belong
                      // to the outcome: the row with InputPath $.none fails here and never reaches
                      // finish.
                      json effective = visit.prepare();
                      return visit.finish(c.result ? *c.result : std::move(effective)).output;
                  }),
                  c.expected)
            << state;
    }
}

TEST(StatesDataFlow, SelectAndPlaceLeaveTheirInputsAlone) {
    const json input = {{"a", {{"b", 1}}}};
    const auto path = json_path::JsonPath::parse("$.a.c");
    EXPECT_EQ(place(path, input, 2), json({{"a", {{"b", 1}, {"c", 2}}}}));
    // The write of "c" above went into a copy, so the original still has only "b".
    EXPECT_EQ(input, json({{"a", {{"b", 1}}}}));
    EXPECT_EQ(select(json_path::JsonPath::parse("$.a"), input), json({{"b", 1}}));
    EXPECT_EQ(select(std::nullopt, input), json::object());
    EXPECT_EQ(outcome([&] { return place(json_path::JsonPath::parse("$.a[0]"), input, 1); }),
              "States.ResultPathMatchFailure: Unable to apply ResultPath '$.a[0]': cannot write "
              "into an array index");
}

}  // namespace
}  // namespace quoravin::services::states::flow
