/*
 * Exercises the intrinsic functions from call text to value, mostly through tables of call and
 * expected text. The outcome helper parses and evaluates a call on one fixed input and context and
 * folds success and failure into a single string, so both kinds of row share a table. Malformed
 * calls have their own table, which stops at parsing and compares exact messages. The remaining
 * tests look at the parsed tree, the nesting limit and the number types at the edges of 64 bits,
 * which text alone wouldn't show.
 */
#include "services/states/intrinsic.hpp"

#include <gtest/gtest.h>

#include <string>

#include "models/json/reader.hpp"

namespace quoravin::services::states::intrinsic {
namespace {

using nlohmann::json;

const json& input() {
    // The rows depend on these values. "big" and "min" are the ends of the signed 64-bit range,
    // for the overflow rows. "dollars" holds text that looks like a path, to show that a looked-up
    // string is returned as it is and not looked up again. "text" holds JSON inside a string, with
    // blanks around it, for StringToJson.
    static const json value = models::json::parse(R"~({
        "a": 1, "b": "x", "name": "Ann", "list": [1, 2, 3], "obj": {"n": [1, 2], "k": "v"},
        "s": "a,,b;c", "big": 9223372036854775807, "min": -9223372036854775808,
        "f": 1.5, "text": " {\"x\": [1, 2]} ", "dollars": "$.a"
    })~");
    return value;
}

const json& context() {
    static const json value = models::json::parse(
        R"~({"Execution": {"Id": "arn:aws:states:us-east-1:000000000000:execution:m:e",
                          "Input": {"k": 1}}})~");
    return value;
}

// The value of a call as JSON text, or "! " and the message.
std::string outcome(std::string_view text) {
    // Only intrinsic Error is turned into text; a StateError from the payload bound would escape
    // and fail the test. No JSON text begins with "!", so a failure can't be mistaken for a value.
    try {
        return Intrinsic::parse(text).evaluate(input(), context()).dump();
    } catch (const Error& error) {
        return std::string("! ") + error.what();
    }
}

// A call nested `depth` deep around the number 1: for 2 the text is States.Array(States.Array(1)).
std::string nested(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "States.Array(";
    text += "1";
    return text + std::string(depth, ')');
}

TEST(StatesIntrinsic, EvaluatesCalls) {
    // Expected values are dumped JSON, so a string result keeps its quotes and escapes:
    // Format('plain') gives "plain" with the quotes, and JsonToString, whose result is itself JSON
    // text, shows every inner quote escaped. Some rows fix an order of checks as well as a
    // message. MathAdd($.missing, 'x') reports the path, because arguments are evaluated before
    // their types are judged, and Format($.missing, $.a) reports the template, because that is
    // checked before any lookup. The ArrayContains rows pin 3 and 3.0 as different, also inside
    // nested arrays.
    const std::pair<std::string_view, std::string> cases[] = {
        {"States.Array()", "[]"},
        {"States.Array( )", "[]"},
        {"States.Array(1, 'two', null, true, -2.5, $.b)", R"~([1,"two",null,true,-2.5,"x"])~"},
        {"States.Array (\u00a01\u3000)", "[1]"},
        {"  States.Array(1)\t", "[1]"},
        {R"~(States.Array('it\'s', 'a\\b', '\q'))~", R"~(["it's","a\\b","q"])~"},
        {"States.Array($$.Execution.Input, $.obj.n[1])", R"~([{"k":1},2])~"},
        {"States.Array($.dollars)", R"~(["$.a"])~"},
        // Format
        {"States.Format('{} and {}', $.a, $.b)", R"~("1 and x")~"},
        {"States.Format('Hi {}', $.name)", R"~("Hi Ann")~"},
        {"States.Format('{} {} {} {}', null, true, 1.5, $.big)",
         R"~("null true 1.5 9223372036854775807")~"},
        {R"~(States.Format('it\'s {}\\', 'me'))~", R"~("it's me\\")~"},
        {"States.Format('plain')", R"~("plain")~"},
        {"States.Format('{}', States.Format('<{}>', $.b))", R"~("<x>")~"},
        {"States.Format('{} and {}', $.a)", "! States.Format has more placeholders than arguments"},
        {"States.Format('none', $.a)", "! States.Format has more arguments than placeholders"},
        {R"~(States.Format('\{}', $.a))~", "! States.Format has more arguments than placeholders"},
        {"States.Format('{', $.a)", "! States.Format has more arguments than placeholders"},
        {"States.Format($.b)", "! States.Format needs a string template as its first argument"},
        {"States.Format($.missing, $.a)",
         "! States.Format needs a string template as its first argument"},
        {"States.Format()", "! States.Format needs a string template as its first argument"},
        {"States.Format('{}', $.list)", "! States.Format arguments must be scalars"},
        {"States.Format('{}', $.missing)", "! The JSONPath '$.missing' could not be found"},
        // MathAdd
        {"States.MathAdd(1, -3)", "-2"},
        {"States.MathAdd($.big, 1)", "9223372036854775808"},
        {"States.MathAdd($.min, $.big)", "-1"},
        {"States.MathAdd($.min, -1)", "! States.MathAdd result is out of range"},
        {"States.MathAdd(1.0, 2)", "! States.MathAdd arguments must be integers"},
        {"States.MathAdd('1', 2)", "! States.MathAdd arguments must be integers"},
        {"States.MathAdd(9223372036854775808, 0)", "! States.MathAdd arguments must be integers"},
        {"States.MathAdd(1)", "! States.MathAdd is not supported with arguments [1]"},
        {"States.MathAdd($.missing, 'x')", "! The JSONPath '$.missing' could not be found"},
        // Arrays
        {"States.ArrayLength($.list)", "3"},
        {"States.ArrayLength(States.Array())", "0"},
        {"States.ArrayLength($.a)", "! States.ArrayLength is not supported with arguments [1]"},
        {"States.ArrayGetItem($.list, 1)", "2"},
        {"States.ArrayGetItem($.list, 5)", "! index 5 is out of bounds"},
        {"States.ArrayGetItem($.list, -1)",
         "! States.ArrayGetItem index must be a non-negative integer"},
        {"States.ArrayGetItem($.list, 1.5)",
         "! States.ArrayGetItem index must be a non-negative integer"},
        {"States.ArrayGetItem($.list, 1.0)",
         "! States.ArrayGetItem index must be a non-negative integer"},
        {"States.ArrayGetItem($.obj, 0)",
         R"~(! States.ArrayGetItem is not supported with arguments [{"k":"v","n":[1,2]},0])~"},
        {"States.ArrayContains($.list, 3)", "true"},
        {"States.ArrayContains($.list, 3.0)", "false"},
        {"States.ArrayContains(States.Array($.obj), $.obj)", "true"},
        {"States.ArrayContains(States.Array(States.Array(1, 2)), States.Array(1, 2.0))", "false"},
        // Strings
        {"States.StringSplit($.s, ',;')", R"~(["a","b","c"])~"},
        {"States.StringSplit('abc', '')", R"~(["abc"])~"},
        {"States.StringSplit('', ',')", "[]"},
        {"States.StringSplit('aébéc', 'é')", R"~(["a","b","c"])~"},
        {"States.StringSplit('aãbéc', 'é')", R"~(["aãb","c"])~"},
        {"States.StringSplit('a b', 1)",
         R"~(! States.StringSplit is not supported with arguments ["a b",1])~"},
        {"States.JsonToString($)", json(input().dump()).dump()},
        {"States.JsonToString($.obj)", R"~("{\"k\":\"v\",\"n\":[1,2]}")~"},
        {"States.JsonToString(1.0)", R"~("1.0")~"},
        {"States.StringToJson($.text)", R"~({"x":[1,2]})~"},
        {"States.StringToJson('1 2')", "! trailing characters at line 1 column 3"},
        {"States.StringToJson('{')", "! EOF while parsing an object at line 1 column 1"},
        {"States.Base64Encode('hello')", R"~("aGVsbG8=")~"},
        {"States.Base64Encode('é')", R"~("w6k=")~"},
        {"States.Base64Decode('aGVsbG8=')", R"~("hello")~"},
        {"States.Base64Decode(States.Base64Encode($.s))", R"~("a,,b;c")~"},
        {"States.Base64Decode('aGVsbG8')",
         "! the text is not standard base64: its length must be a multiple of 4 and its '=' "
         "padding canonical"},
        {"States.Base64Decode('aGVsbG9=')",
         "! the text is not standard base64: its length must be a multiple of 4 and its '=' "
         "padding canonical"},
        {"States.Base64Decode('/w==')", "! the decoded bytes are not valid UTF-8"},
        // Functions that parse but do not exist
        {"States.UUID()", "! States.UUID is not supported with arguments []"},
        {"States.Hash('a', 'b')", R"~(! States.Hash is not supported with arguments ["a","b"])~"},
        {"States.array(1)", "! States.array is not supported with arguments [1]"},
        {"States.Array($.missing)", "! The JSONPath '$.missing' could not be found"},
        {"States.Array($$.Execution.Missing)",
         "! The JSONPath '$$.Execution.Missing' could not be found"},
    };
    // The call text is attached to the check, as the rows share one line and a failure couldn't
    // otherwise be placed.
    for (const auto& [text, expected] : cases) EXPECT_EQ(outcome(text), expected) << text;
}

TEST(StatesIntrinsic, RefusesMalformedCalls) {
    // The messages show where parsing stood when it gave up. Array(States.Format) quotes
    // "States.Format)" because the inner call sees only the text from its own start onward.
    // Array(1 2) reports "1 2" as one argument, since a bare token runs up to the next comma or
    // parenthesis, while 'a' 'b' fails on the missing comma, since a quoted literal ends at its
    // closing quote. Array(States) has no dot after the word, so it is read as a token and not as
    // a call.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"States.Array('abc", "unterminated string literal"},
        {R"~(States.Array('abc\'))~", "unterminated string literal"},
        {"States.Array", "missing '(' in 'States.Array'"},
        {"States.Array(States.Format)", "missing '(' in 'States.Format)'"},
        {"States.Array(1", "expected ',' or ')' in intrinsic arguments"},
        {"States.Array('a' 'b')", "expected ',' or ')' in intrinsic arguments"},
        {"States.Array(\"a\")", "unexpected argument '\"a\"'"},
        {"States.Array([1])", "unexpected argument '[1]'"},
        {"States.Array(abc)", "unexpected argument 'abc'"},
        {"States.Array(1 2)", "unexpected argument '1 2'"},
        {"States.Array(1,)", "unexpected argument ''"},
        {"States.Array(States)", "unexpected argument 'States'"},
        {"States.Array($..a)", "invalid JSONPath '$..a': empty key"},
        {"States.Array() x", "'States.Array() x' is not a valid intrinsic function call"},
        {"States.Array())", "'States.Array())' is not a valid intrinsic function call"},
        {"$.a", "'$.a' is not a valid intrinsic function call"},
        {"'text'", "''text'' is not a valid intrinsic function call"},
        {"", "unexpected argument ''"},
    };
    for (const auto& [text, message] : cases) {
        try {
            (void)Intrinsic::parse(text);
            // Reached only if parse returned, which means that a malformed text was accepted.
            ADD_FAILURE() << text << " parsed";
        } catch (const Error& error) {
            EXPECT_EQ(error.what(), message) << text;
        }
    }
}

TEST(StatesIntrinsic, ParsesTheTreeAsWritten) {
    // The blanks before the parenthesis and around the arguments must leave no trace in the tree:
    // the name is trimmed and each argument starts at its first character that isn't blank.
    const Intrinsic parsed =
        Intrinsic::parse("States.Format ( 'a\\'b' , $$.x, -7, States.Array())");
    EXPECT_EQ(parsed.call().name, "States.Format");
    // ASSERT, because the checks below index up to the fourth argument.
    ASSERT_EQ(parsed.call().args.size(), 4u);
    // The backslash is still there, as escapes are resolved only on evaluation. Format depends on
    // this to tell an escaped brace from a placeholder.
    EXPECT_EQ(std::get<Text>(parsed.call().args[0].node).raw, "a\\'b");
    const auto& lookup = std::get<Lookup>(parsed.call().args[1].node);
    EXPECT_TRUE(lookup.path.context);
    EXPECT_EQ(lookup.path.source, "$$.x");
    EXPECT_EQ(std::get<Scalar>(parsed.call().args[2].node).value, json(-7));
    EXPECT_EQ(std::get<Call>(parsed.call().args[3].node).name, "States.Array");

    const Parsed front = expression("  'x'  , rest");
    EXPECT_EQ(std::get<Text>(front.expr.node).raw, "x");
    // expression stops right after its own text and leaves the blanks and the comma in place;
    // skipping them is the caller's task.
    EXPECT_EQ(front.rest, "  , rest");
}

TEST(StatesIntrinsic, BoundsTheNestingOfCalls) {
    json deepest = json::array({1});
    // The starting value is one level deep already, so the loop adds 127 more to reach 128.
    for (int i = 1; i < 128; ++i) deepest = json::array({deepest});
    EXPECT_EQ(outcome(nested(128)), deepest.dump());
    EXPECT_EQ(outcome(nested(129)), "! intrinsic function calls nest deeper than 128");
    // Far deeper texts fail the same way, without exhausting the stack.
    EXPECT_EQ(outcome(nested(100000)), "! intrinsic function calls nest deeper than 128");
}

TEST(StatesIntrinsic, AddsAtTheEdgesOfSixtyFourBits) {
    // Assigned from int64 constants, so both are stored as signed integers, the kind that math_add
    // reads.
    const json max = INT64_MAX, min = INT64_MIN;
    const json sum = math_add(max, json(1));
    // The type is checked along with the value: one past the signed maximum fits only an unsigned
    // number.
    EXPECT_TRUE(sum.is_number_unsigned());
    EXPECT_EQ(sum.get<std::uint64_t>(), 9223372036854775808ull);
    // The largest possible sum, twice 2^63 - 1, which is 2^64 - 2 and still fits, so there is no
    // upper range error to test.
    EXPECT_EQ(math_add(max, max).get<std::uint64_t>(), 18446744073709551614ull);
    EXPECT_EQ(math_add(min, json(0)).get<std::int64_t>(), INT64_MIN);
    // Zero counts as not negative and comes back unsigned even when an operand was negative.
    EXPECT_TRUE(math_add(json(-1), json(1)).is_number_unsigned());
    // The sum is -2^64, which the 128-bit addition holds exactly, so it is seen as out of range
    // and doesn't wrap to 0.
    EXPECT_THROW(math_add(min, min), Error);
}

}  // namespace
}  // namespace quoravin::services::states::intrinsic
