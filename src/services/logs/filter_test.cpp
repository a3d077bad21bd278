/*
 * Checks the filter language with two tables, a timing test and direct calls of the JSON value
 * helpers. One table pairs patterns with messages and the expected answer of matches; the other
 * pairs refused patterns with the exact error code and text that parse throws. Every row parses
 * its own pattern, so rows share no state and their order does not matter. A change to the
 * language or to an error text has to be made in these rows as well.
 */
#include "services/logs/filter.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"

namespace quoravin::services::logs {
namespace {

using nlohmann::json;

TEST(LogsFilter, MatchesMessagesAsEachFormOfPatternSays) {
    struct Case {
        std::string pattern;
        std::string message;
        bool matches;
    };
    // Where a string meets a number, text bytes decide: "50" > 100 holds because '5' sorts after
    // '1', and "9" < 10 fails for the same reason. Equality also looks at how a number is written,
    // so 100.0 passes >= 100 but not = 100. A missing field reads as null, so it equals null yet
    // fails != 1. The row with -1 and 18446744073709551615 guards against the two being mixed up
    // by a signed cast. The nested brackets would match = null if they were read as JSON.
    const std::vector<Case> cases{
        {"", "anything", true},
        {" \t ", "anything", true},
        // Terms: required, excluded, optional; exact, case-sensitive substrings.
        {"ERROR -DEBUG ?disk ?memory", "ERROR memory low", true},
        {"ERROR -DEBUG ?disk ?memory", "ERROR DEBUG memory", false},
        {"ERROR -DEBUG ?disk ?memory", "ERROR cpu", false},
        {"\"connection reset\"", "peer: connection reset", true},
        {"\"connection reset\"", "connection was reset", false},
        {"error", "ERROR", false},
        {"ERR*", "ERROR", false},
        {"ERR*", "an ERR* here", true},
        {"a\"b\"", "xa yb", true},
        {"a\"b\"", "xa", false},
        {"-", "a-b", true},
        {"-", "ab", false},
        {"--x", "a-x", false},
        {"--x", "ax", true},
        {"?a ?b -c", "b", true},
        {"?a ?b -c", "bc", false},
        // Unicode white space separates terms (U+3000 ideographic space).
        {"ab\u3000cd", "cd ab", true},
        {"ab\u3000cd", "ab", false},
        // Regular expressions, unanchored, without catastrophic backtracking.
        {"%ab+c%", "xxabbbcxx", true},
        {"%ab+c%", "xxacxx", false},
        {"%^a.c$%", "a\nc", false},
        {"%%", "anything", true},
        {"%a b%", "xa by", true},
        // JSON comparisons.
        {R"({ $.level = "ERROR" })", R"({"level":"ERROR"})", true},
        {R"({ $.level = "ERROR" })", R"({"level":"error"})", false},
        {R"({ $.level = "ERROR" })", "level=ERROR", false},
        {R"({$.level="ERROR"})", R"({"level":"ERROR"})", true},
        {"{ $.latency > 100 }", R"({"latency":250.5})", true},
        {"{ $.latency > 100 }", R"({"latency":"50"})", true},
        {"{ $.latency > 100 }", R"({"latency":99})", false},
        {"{ $.latency >= 100 }", R"({"latency":100.0})", true},
        {"{ $.latency = 100 }", R"({"latency":100.0})", false},
        {"{ $.latency = 5 }", R"({"latency":5})", true},
        {"{ $.latency = 5.0 }", R"({"latency":5})", false},
        {"{ $.latency = 5.0 }", R"({"latency":5e0})", true},
        {"{ $.latency != 5 }", R"({"latency":5.0})", true},
        {"{ $.code < 10 }", R"({"code":"9"})", false},
        {"{ $.code < \"9\" }", R"({"code":10})", true},
        {"{ $.user.id = 7 }", R"({"user":{"id":7}})", true},
        {"{ $.a.0 = 1 }", R"({"a":[1]})", false},
        {"{ $.missing = null }", R"({"other":1})", true},
        {"{ $.missing = null }", "5", true},
        {"{ $.missing = null }", "not json", false},
        {"{ $.missing != 1 }", R"({"other":1})", false},
        {"{ $.flag = true }", R"({"flag":true})", true},
        {"{ $.a..b = 1 }", R"({"a":{"":{"b":1}}})", true},
        {"{ $.n = -3 }", R"({"n":-3})", true},
        {"{ $.n = 18446744073709551615 }", R"({"n":18446744073709551615})", true},
        {"{ $.n = -1 }", R"({"n":18446744073709551615})", false},
        // Deeper than the reader's bound: not JSON.
        {"{ $.a = null }", std::string(200, '[') + std::string(200, ']'), false},
    };
    // parse is not guarded here: a pattern refused by mistake throws out of the loop, and the rows
    // after it do not run.
    for (const auto& [pattern, message, matches] : cases) {
        EXPECT_EQ(Filter::parse(pattern).matches(message), matches)
            << "pattern '" << pattern << "', message '" << message << "'";
    }
}

TEST(LogsFilter, RefusesPatternsOutsideTheLanguageWithTheirErrors) {
    // Shared by the rows whose text does not have the supported shape, such as a bracketed
    // comparison or a field name starting with a digit. Once the shape fits, a bad right-hand side
    // gets InvalidParameterException instead.
    const std::string unsupported_json =
        "Supported JSON filter: { $.field OP scalar }; compound filters are not implemented";
    struct Case {
        std::string pattern;
        std::string code;
        std::string message;
    };
    // The code tells two cases apart: a grammar that is not supported, and a supported form with a
    // faulty part. "%abc" lacks its closing sign and is unsupported, while "%(%" is a regular
    // expression that does not compile. "==" is refused in a pattern although compare accepts it
    // as an operator.
    const std::vector<Case> cases{
        {"%(%", "InvalidParameterException", "Invalid filter regular expression"},
        // A program past the memory bound.
        {"%\\pL{1000}\\pL{1000}\\pL{1000}\\pL{1000}\\pL{1000}%", "InvalidParameterException",
         "Invalid filter regular expression"},
        {"%abc", "UnsupportedOperationException", "Unsupported filter pattern grammar"},
        {"%", "UnsupportedOperationException", "Unsupported filter pattern grammar"},
        {"[ip, user]", "UnsupportedOperationException", "Unsupported filter pattern grammar"},
        {"a}b", "UnsupportedOperationException", "Unsupported filter pattern grammar"},
        {"{ ($.a = 1) }", "UnsupportedOperationException", unsupported_json},
        {"{ $.a = 1\n2 }", "UnsupportedOperationException", unsupported_json},
        {"{ $.1a = 1 }", "UnsupportedOperationException", unsupported_json},
        {"{ $.a = x }", "InvalidParameterException", "JSON filter requires a JSON scalar"},
        {"{ $.a == 1 }", "InvalidParameterException", "JSON filter requires a JSON scalar"},
        {"{ $.a = 1 && $.b = 2 }", "InvalidParameterException",
         "JSON filter requires a JSON scalar"},
        {"{ $.a = }", "InvalidParameterException", "JSON filter requires a JSON scalar"},
        {"{ $.a = [1] }", "InvalidParameterException", "Filter value must be scalar"},
        {"{ $.a = {} }", "InvalidParameterException", "Filter value must be scalar"},
        {"\"\"", "InvalidParameterException", "Empty filter term"},
        {"a -\"\"", "InvalidParameterException", "Empty filter term"},
        {"a \"b", "InvalidParameterException", "Malformed filter pattern"},
        {"\"", "InvalidParameterException", "Malformed filter pattern"},
    };
    for (const auto& [pattern, code, message] : cases) {
        try {
            // Reaching the next statement means that the pattern was accepted, which is the
            // failure. An exception other than AwsError is not caught here and ends the whole
            // test.
            Filter::parse(pattern);
            ADD_FAILURE() << "accepted '" << pattern.substr(0, 40) << "'";
        } catch (const AwsError& error) {
            // Compared as one pair, so a mismatch in either part reports both the code and the
            // text.
            EXPECT_EQ(std::pair(error.code, error.message), std::pair(code, message))
                << "pattern '" << pattern.substr(0, 40) << "'";
        }
    }
}

TEST(LogsFilter, ANestedQuantifierOverAMegabyteTakesLinearTime) {
    const std::string message(1 << 20, 'a');
    const auto start = std::chrono::steady_clock::now();
    // The final 'b' keeps "$" from matching after the run of 1,048,576 letters, so every way of
    // splitting the run would have to be tried by backtracking. The next line checks that the same
    // pattern does match without it.
    EXPECT_FALSE(Filter::parse("%(a+)+$%").matches(message + "b"));
    EXPECT_TRUE(Filter::parse("%(a+)+$%").matches(message));
    const auto regex = std::chrono::steady_clock::now() - start;
    // A backtracking engine would not finish; RE2 takes milliseconds.
    EXPECT_LT(regex, std::chrono::seconds(2));
}

TEST(LogsFilter, ValueHelpersCompareAndFlattenAsTheComparisonReadsThem) {
    EXPECT_EQ(value_text(json("a\"b")), "a\"b");
    EXPECT_EQ(value_text(json::parse("[1,2]")), "[1,2]");
    EXPECT_EQ(value_text(json::parse("1.5")), "1.5");
    EXPECT_EQ(value_text(json()), "null");
    EXPECT_LT(compare_values(json(9), json(10)), 0);
    // A string against a number falls back to text, where "9" sorts after "10"; the line above has
    // two numbers and gets the opposite order.
    EXPECT_GT(compare_values(json("9"), json(10)), 0);
    EXPECT_LT(compare_values(json(false), json(true)), 0);
    // Equal by value here, although compare with "=" tells 5 from 5.0; ordering and equality
    // deliberately differ.
    EXPECT_EQ(compare_values(json(5), json(5.0)), 0);
    EXPECT_FALSE(compare(json(), ">", json(1)));
    EXPECT_TRUE(compare(json(), "=", json()));
    // An unknown operator gives false even for equal values; it does not throw.
    EXPECT_FALSE(compare(json(1), "~", json(1)));
    json target = json::object();
    // Nested objects become dotted names, so {"b":{"c":1}} under "a" ends as "a.b.c". An array is
    // kept whole, objects inside it included, and an empty object adds no entry at all.
    flatten(target, "a", json::parse(R"({"b":{"c":1}})"));
    flatten(target, "d", json::parse(R"([{"e":2}])"));
    flatten(target, "f", json::object());
    EXPECT_EQ(target, json::parse(R"({"a.b.c":1,"d":[{"e":2}]})"));
}

}  // namespace
}  // namespace quoravin::services::logs
