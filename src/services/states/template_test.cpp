/*
 * Checks rendered values, failure texts and refusals against one fixed input and one fixed
 * context. Rendering cases pass through outcome, which runs a template both compiled and
 * uncompiled and folds the result or the StateError into one string, so successes and failures fit
 * in the same table. Refusal cases run check and compile side by side and expect the same Error
 * message from each. The remaining tests cover a single dynamic member and what a compiled
 * template keeps.
 */
#include "services/states/template.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "models/json/reader.hpp"

namespace quoravin::services::states::template_ {
namespace {

using nlohmann::json;

json read(std::string_view text) { return models::json::parse(text); }

// Parsed once and shared by the tests. The list has three elements, so index 3 in the cases below
// is the first one out of bounds.
const json& input() {
    static const json value =
        read(R"~({"name": "Ann", "b": 2, "list": ["x", "y", "z"], "nested": {"deep": [true]}})~");
    return value;
}

// Execution has an Id but no Name, which is what makes the "$$.Execution.Name" case fail. Index is
// a number, so it must come out as 3 without quotes.
const json& context() {
    static const json value =
        read(R"~({"Execution": {"Id": "e-1"}, "Map": {"Item": {"Index": 3}}})~");
    return value;
}

// A rendering as JSON text, or "! ", the error name, " | " and the cause. Both the compiled form
// and the uncompiled one render each case; they must agree.
std::string outcome(const json& source) {
    // Catches StateError alone. An Error from compile would escape and fail the test, so templates
    // that cannot be compiled belong in the refusal table. Inside this lambda the parameter hides
    // the free function render.
    const auto run = [&](auto&& render) {
        try {
            return render().dump();
        } catch (const failure::StateError& error) {
            return "! " + error.error + " | " + error.cause;
        }
    };
    const std::string compiled = run([&] { return compile(source).render(input(), context()); });
    const std::string direct = run([&] { return render(source, input(), context()); });
    // A mismatch is recorded without stopping, and the caller still compares the compiled result
    // with the expected text. That one comparison therefore covers both forms.
    EXPECT_EQ(compiled, direct) << source.dump();
    return compiled;
}

TEST(StatesTemplate, Renders) {
    // Expected texts are compact dumps with sorted keys, so "all" comes before "second" although
    // the template writes them the other way round. In the {".$", "$"} case the first key is
    // computed and placed under the empty key, while the second is static and keeps its text.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"~({"greeting.$": "States.Format('Hi {}', $.name)", "fixed": "$.name"})~",
         R"~({"fixed":"$.name","greeting":"Hi Ann"})~"},
        {R"~({"a": 1, "a.$": "$.b"})~", R"~({"a":2})~"},
        {R"~({"second.$": "$.list[1]", "all.$": "$"})~",
         R"~({"all":{"b":2,"list":["x","y","z"],"name":"Ann","nested":{"deep":[true]}},"second":"y"})~"},
        {R"~({"id.$": "$$.Execution.Id", "index.$": "$$.Map.Item.Index"})~",
         R"~({"id":"e-1","index":3})~"},
        {R"~({".$": "$.b", "$": "$.b"})~", R"~({"":2,"$":"$.b"})~"},
        {R"~([[{"x.$": "$.name"}, 1], {"y": [{"z.$": "$.nested.deep[0]"}]}])~",
         R"~([[{"x":"Ann"},1],{"y":[{"z":true}]}])~"},
        {R"~({"static": {"deep": [1, {"k": "$.b"}]}, "n": null})~",
         R"~({"n":null,"static":{"deep":[1,{"k":"$.b"}]}})~"},
        {R"~("$.name")~", R"~("$.name")~"},
        {"7", "7"},
        {R"~({"missing.$": "$.nope"})~",
         "! States.Runtime | The JSONPath '$.nope' specified for the field 'missing.$' could not "
         R"~(be found in the input '{"b":2,"list":["x","y","z"],"name":"Ann","nested":{"deep":[true]}}')~"},
        {R"~({"ctx.$": "$$.Execution.Name"})~",
         "! States.Runtime | The JSONPath '$$.Execution.Name' specified for the field 'ctx.$' "
         R"~(could not be found in the input '{"Execution":{"Id":"e-1"},"Map":{"Item":{"Index":3}}}')~"},
        {R"~({"item.$": "States.ArrayGetItem($.list, 3)"})~",
         "! States.IntrinsicFailure | index 3 is out of bounds"},
        {R"~([1, {"a": {"b.$": "States.UUID()"}}])~",
         "! States.IntrinsicFailure | States.UUID is not supported with arguments []"},
        // The first failure in key order is the one reported.
        {R"~({"b.$": "$.gone", "a.$": "States.MathAdd(1.5, 1)"})~",
         "! States.IntrinsicFailure | States.MathAdd arguments must be integers"},
    };
    for (const auto& [source, expected] : cases)
        EXPECT_EQ(outcome(read(source)), expected) << source;
}

TEST(StatesTemplate, RefusesBadDynamicMembers) {
    // The last row has two bad members: "a.$" is visited before "b.$", so the path message is
    // expected and not the one about the value 5. The row with a leading space misses the
    // "States." prefix and so gets the path parser's message.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"~({"a.$": 5})~", "the value of 'a.$' must be a path or intrinsic"},
        {R"~({"outer": {"inner": {"a.$": null}}})~",
         "the value of 'a.$' must be a path or intrinsic"},
        {R"~([{"ok": 1}, {"x.$": ["$.a"]}])~", "the value of 'x.$' must be a path or intrinsic"},
        {R"~({".$": {}})~", "the value of '.$' must be a path or intrinsic"},
        {R"~({"a.$": " States.Array()"})~", "' States.Array()' is not a JSONPath"},
        {R"~({"a.$": "$..x"})~", "invalid JSONPath '$..x': empty key"},
        {R"~({"a.$": "States.Format('x'"})~", "expected ',' or ')' in intrinsic arguments"},
        {R"~({"a.$": "States.Array() + 1"})~",
         "'States.Array() + 1' is not a valid intrinsic function call"},
        {R"~({"b.$": 5, "a.$": "bad"})~", "'bad' is not a JSONPath"},
    };
    for (const auto& [source, message] : cases) {
        const json value = read(source);
        // The explicit std::function gives both lambdas one type, which the braced list needs for
        // its element type to be deduced. They capture value by reference and run within the same
        // iteration.
        for (const auto& action : {std::function<void()>([&] { check(value); }),
                                   std::function<void()>([&] { (void)compile(value); })}) {
            try {
                action();
                // Reached only when the action returns normally; without it an accepted bad
                // template would pass unnoticed.
                ADD_FAILURE() << source << " accepted";
            } catch (const Error& error) {
                // The expected message is a string_view, so this compares characters and not
                // pointers.
                EXPECT_EQ(error.what(), message) << source;
            }
        }
    }
    // Static strings and the one-character key "$" are never read.
    EXPECT_NO_THROW(check(read(R"~({"$": 5, "a": "$..x", "b": "States.("})~")));
}

TEST(StatesTemplate, ResolvesOneMember) {
    // Returns the bare value, here 2; placing it under "a" is left to the caller.
    EXPECT_EQ(resolve("a.$", json("$.b"), input(), context()), json(2));
    EXPECT_EQ(resolve("a.$", json("States.Array($.b)"), input(), context()), json::array({2}));
    // A value that is not a string reads as the empty text, which the path reader refuses.
    try {
        (void)resolve("a.$", json(5), input(), context());
        ADD_FAILURE() << "resolved";
    } catch (const failure::StateError& error) {
        // The same value 5 makes check throw Error, but resolve reports it as a run-time failure.
        EXPECT_EQ(error.error, "States.Runtime");
        EXPECT_EQ(error.cause, "'' is not a JSONPath");
    }
}

TEST(StatesTemplate, CompiledFormKeepsItsSource) {
    const json source = read(R"~({"a.$": "$.b", "c": [1]})~");
    const Compiled compiled = compile(source);
    EXPECT_EQ(compiled.source(), source);
    // The copy shares the node held by the original, and rendering from it shows that it is
    // complete by itself.
    const Compiled copy = compiled;
    // Covers both kinds of member at once: "a" is looked up, while "c" is a folded constant.
    EXPECT_EQ(copy.render(input(), context()), read(R"~({"a": 2, "c": [1]})~"));
    EXPECT_EQ(Compiled().render(input(), context()), json::object());
    EXPECT_EQ(Compiled().source(), json::object());
}

}  // namespace
}  // namespace quoravin::services::states::template_
