/*
 * Checks the filter policy language through tables of rows and through stress runs. Policies and
 * data are written as JSON text and read with models::json::parse, and refusal turns what validate
 * throws into one string that a table can compare. The loops use EXPECT with the row streamed
 * after it, so a failing row names itself and the later rows still run. The wildcard matcher is
 * tested further: against a slow table matcher on random input, against the clock on long input,
 * and for the pass count that validate limits over a whole policy.
 */
#include "services/sns/filter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <vector>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "models/utf8.hpp"
#include "services/sns/wildcard.hpp"

namespace quoravin::services::sns::filter {
namespace {

using nlohmann::json;

// Joins the code and the message of the AwsError so that a single column of a table checks both.
// Only AwsError is caught: another exception type leaves the helper and fails the test that called
// it.
std::string refusal(const std::string& policy, std::string_view scope) {
    try {
        validate(models::json::parse(policy), scope);
    } catch (const AwsError& error) {
        return error.code + ": " + error.message;
    }
    return "";
}

// {"a":{"a":...{"a":["x"]}}} with the innermost object at `level`.
std::string nested(std::size_t level) {
    std::string text;
    // The innermost object is itself a level, so only level - 1 wrappers go around it: nested(3)
    // gives {"a":{"a":{"a":["x"]}}}. This places nested(10) exactly at max_depth and nested(11)
    // one past it.
    for (std::size_t i = 1; i < level; ++i) text += R"({"a":)";
    text += R"({"a":["x"]})";
    // Must run as often as the opening loop, or the text is not valid JSON and the row would test
    // the reader instead of the depth limit.
    for (std::size_t i = 1; i < level; ++i) text += "}";
    return text;
}

TEST(FilterPolicy, ValidateAcceptsAndRefuses) {
    const auto bad = [](const std::string& message) { return "InvalidParameter: " + message; };
    const std::string body = "MessageBody";
    const std::string attributes = "MessageAttributes";
    // The limits are tested in pairs on both sides. Three lists of 6, 6 and 5 values make 180
    // combinations and are refused, while 6, 6 and 4 make 144 and pass. For decimals, 1.00001
    // times 100,000 is 100,001, a whole number, but 1.000001 gives 100,000.1, which is 0.1 away
    // and over the 0.001 tolerance. The row with "!=" and "1" holds two faults and fixes that the
    // operator is judged before its operand.
    const struct {
        std::string policy;
        std::string scope;
        std::string expected;
    } cases[] = {
        {"{}", attributes, ""},
        {R"({"a":["x",null,5,{"exists":true}]})", attributes, ""},
        {"[]", attributes, bad("FilterPolicy must be an object")},
        {R"("x")", body, bad("FilterPolicy must be an object")},
        {R"({"a":[]})", attributes, bad("Filter values must be non-empty arrays")},
        {R"({"a":"x"})", attributes, bad("Filter values must be non-empty arrays")},
        {R"({"a":[true]})", attributes, bad("Invalid filter condition")},
        {R"({"a":[["x"]]})", attributes, bad("Invalid filter condition")},
        {R"({"a":[{}]})", attributes, bad("Invalid filter condition")},
        {R"({"a":[{"prefix":"x","suffix":"y"}]})", attributes, bad("Invalid filter condition")},
        {R"({"a":{"b":["x"]}})", attributes,
         bad("Nested policies require FilterPolicyScope=MessageBody")},
        {R"({"a":{"b":["x"]}})", body, ""},
        {R"({"a":{"b":["x"]}})", "anything",
         bad("Nested policies require FilterPolicyScope=MessageBody")},
        {R"({"a":[1],"b":[1],"c":[1],"d":[1],"e":[1]})", attributes, ""},
        {R"({"a":[1],"b":[1],"c":[1],"d":[1],"e":[1],"f":[1]})", attributes,
         bad("FilterPolicy exceeds five leaf keys or 150 combinations")},
        {R"({"a":[1,2,3,4,5,6],"b":[1,2,3,4,5,6],"c":[1,2,3,4,5]})", attributes,
         bad("FilterPolicy exceeds five leaf keys or 150 combinations")},
        {R"({"a":[1,2,3,4,5,6],"b":[1,2,3,4,5,6],"c":[1,2,3,4]})", attributes, ""},
        // Under MessageBody a leaf one level down counts twice: 6 × 13 × 2 = 156.
        {R"({"a":[1,2,3,4,5,6],"n":{"c":[1,2,3,4,5,6,7,8,9,10,11,12,13]}})", body,
         bad("FilterPolicy exceeds five leaf keys or 150 combinations")},
        {R"({"a":[1,2,3,4,5,6],"n":{"c":[1,2,3,4,5,6,7,8,9,10,11,12]}})", body, ""},
        // "$or" alternatives count leaves from the same start; the largest count stays.
        {R"({"$or":[{"a":[1],"b":[1],"c":[1]},{"d":[1],"e":[1],"f":[1]}],"g":[1],"h":[1]})",
         attributes, ""},
        {R"({"$or":[{"a":[1],"b":[1],"c":[1]},{"d":[1],"e":[1],"f":[1]}],"g":[1],"h":[1],"i":[1]})",
         attributes, bad("FilterPolicy exceeds five leaf keys or 150 combinations")},
        {R"({"$or":[{"a":["x"]}]})", attributes, bad("$or must contain at least two objects")},
        {R"({"$or":{"a":["x"]}})", attributes, bad("$or must contain at least two objects")},
        {R"({"$or":[{"a":["x"]},["y"]]})", attributes, bad("FilterPolicy node must be an object")},
        {nested(10), body, ""},
        {nested(11), body, bad("FilterPolicy nesting exceeds ten levels")},
        {R"({"a":[{"numeric":[">",0,"<=",100]}]})", attributes, ""},
        {R"({"a":[{"numeric":[">",0,"<"]}]})", attributes,
         bad("numeric must contain operator/number pairs")},
        {R"({"a":[{"numeric":[]}]})", attributes,
         bad("numeric must contain operator/number pairs")},
        {R"({"a":[{"numeric":5}]})", attributes, bad("numeric must contain operator/number pairs")},
        {R"({"a":[{"numeric":["!=",1]}]})", attributes, bad("Invalid numeric operator")},
        {R"({"a":[{"numeric":[">","1"]}]})", attributes,
         bad("Numeric filter values must be numbers")},
        {R"({"a":[{"numeric":["!=","1"]}]})", attributes, bad("Invalid numeric operator")},
        {R"({"a":[{"numeric":[">",1e10]}]})", attributes,
         bad("Numeric filters support \u00b11e9 and five decimal places")},
        {R"({"a":[1.000001]})", attributes,
         bad("Numeric filters support \u00b11e9 and five decimal places")},
        {R"({"a":[1.00001,1e9,-1e9,-1000000000]})", attributes, ""},
        {R"({"a":[1000000000.5]})", attributes,
         bad("Numeric filters support \u00b11e9 and five decimal places")},
        {R"({"a":[{"exists":"true"}]})", attributes,
         bad("Unsupported or malformed filter operator")},
        {R"({"a":[{"prefix":1}]})", attributes, bad("Unsupported or malformed filter operator")},
        {R"({"a":[{"wildcard":null}]})", attributes,
         bad("Unsupported or malformed filter operator")},
        {R"({"a":[{"regex":"x"}]})", attributes, bad("Unsupported or malformed filter operator")},
        {R"({"a":[{"cidr":"10.0.0.0/8"}]})", attributes, ""},
        {R"({"a":[{"cidr":"2001:db8::/+32"}]})", attributes, ""},
        {R"({"a":[{"cidr":"10.0.0.0"}]})", attributes,
         bad("Unsupported or malformed filter operator")},
        {R"({"a":[{"cidr":"10.0.0.0/33"}]})", attributes,
         bad("Unsupported or malformed filter operator")},
        {R"({"a":[{"cidr":"::/129"}]})", attributes,
         bad("Unsupported or malformed filter operator")},
        {R"({"a":[{"cidr":"10.0.0.0/"}]})", attributes,
         bad("Unsupported or malformed filter operator")},
        {R"({"a":[{"anything-but":"x"}]})", attributes, ""},
        {R"({"a":[{"anything-but":[1,"x",{"prefix":["p","q"]},{"equals-ignore-case":"Y"}]}]})",
         attributes, ""},
        {R"({"a":[{"anything-but":[]}]})", attributes, bad("anything-but cannot be empty")},
        {R"({"a":[{"anything-but":[1.0000001]}]})", attributes,
         bad("Numeric filters support \u00b11e9 and five decimal places")},
        {R"({"a":[{"anything-but":{"numeric":[">",1]}}]})", attributes,
         bad("Invalid anything-but operator")},
        {R"({"a":[{"anything-but":{"prefix":[]}}]})", attributes,
         bad("Invalid anything-but value")},
        {R"({"a":[{"anything-but":{"prefix":[1]}}]})", attributes,
         bad("Invalid anything-but value")},
        {R"({"a":[{"anything-but":[null]}]})", attributes, bad("Invalid anything-but value")},
        {R"({"a":[{"anything-but":true}]})", attributes, bad("Invalid anything-but value")},
        {R"({"a":[{"anything-but":{}}]})", attributes, bad("Invalid anything-but value")},
        // Members are checked in name order: the first fault by name is the one reported.
        {R"({"b":[true],"a":[]})", attributes, bad("Filter values must be non-empty arrays")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.policy, c.scope), c.expected) << c.policy << " / " << c.scope;
    }
}

// Calls validate_object directly because validate returns no count. Under a message body a list
// counts its values times its depth: three values at depth 2 make 6. The alternatives of "$or" add
// up, 1 + 2 = 3, and under a message body they stand one level deeper, so 1 × 2 + 2 × 2 = 6. An
// empty policy is the empty product, 1.
TEST(FilterPolicy, CombinationsMultiplyByDepthUnderMessageBody) {
    const struct {
        std::string policy;
        bool body;
        std::uint64_t combinations;
        std::uint64_t leaf_keys;
    } cases[] = {
        {"{}", false, 1, 0},
        {R"({"a":{"b":[1,2,3]}})", true, 6, 1},
        {R"({"$or":[{"a":[1]},{"b":[1,2]}]})", false, 3, 1},
        {R"({"$or":[{"a":[1]},{"b":[1,2]}]})", true, 6, 1},
        {R"({"a":[1,2],"b":[1,2,3]})", false, 6, 2},
    };
    for (const auto& c : cases) {
        // Starts from zero for each row because validate_object adds to the count it is handed;
        // one variable kept across rows would carry the earlier leaf keys along.
        std::uint64_t leaf_keys = 0;
        EXPECT_EQ(validate_object(models::json::parse(c.policy), c.body, 1, leaf_keys),
                  c.combinations)
            << c.policy;
        // Read in a statement of its own, after the call above has updated it. The two "$or" rows
        // expect 1 although they name two keys, since alternatives share one starting count and
        // the largest result is kept.
        EXPECT_EQ(leaf_keys, c.leaf_keys) << c.policy;
    }
}

TEST(FilterPolicy, CombinationsSaturateInsteadOfOverflowing) {
    // 2^70 combinations through nested "$or" products: the count saturates and is refused.
    json alternative = json::object();
    // Five keys, "a" to "e", are as many as max_leaf_keys permits, so the test is about the
    // product and not about the number of keys.
    for (int i = 0; i < 5; ++i)
        alternative[std::string(1, static_cast<char>('a' + i))] = json::array();
    for (auto& [name, values] : alternative.items()) {
        // 16384 is 2^14, and five such lists multiply to 2^70. Plain 64-bit arithmetic would wrap
        // that to 0, which would look like a small policy well under max_combinations.
        for (int v = 0; v < 16384; ++v) values.push_back(v);
    }
    std::uint64_t leaf_keys = 0;
    // Expects a returned value and no exception, although the count is far beyond 150: the caller
    // gets the saturated number to compare with the limit.
    const std::uint64_t count = validate_object(alternative, false, 1, leaf_keys);
    EXPECT_EQ(count, std::numeric_limits<std::uint64_t>::max());
}

TEST(FilterPolicy, MatchesEveryOperator) {
    const struct {
        std::string policy;
        std::string data;
        bool expected;
    } cases[] = {
        {"{}", "null", true},
        {"{}", R"({"a":"x"})", true},
        {R"({"a":["x"]})", "null", false},
        {R"({"a":["x"]})", R"({"a":"x"})", true},
        {R"({"a":["x"]})", R"({"a":"X"})", false},
        {R"({"A":["x"]})", R"({"a":"x"})", false},
        {R"({"a":[5]})", R"({"a":5})", true},
        {R"({"a":[5]})", R"({"a":5.0})", true},
        {R"({"a":[5]})", R"({"a":5.00000})", true},
        {R"({"a":[5]})", R"({"a":"5"})", false},
        {R"({"a":["5"]})", R"({"a":5})", false},
        {R"({"a":["5"]})", R"({"a":"5"})", true},
        {R"({"a":[null]})", R"({"a":null})", true},
        {R"({"a":[null]})", R"({})", false},
        {R"({"a":["x","y"]})", R"({"a":["q","y"]})", true},
        {R"({"a":["x"],"b":["y"]})", R"({"a":"x","b":"z"})", false},
        {R"({"a":[{"exists":true}]})", R"({"a":null})", true},
        {R"({"a":[{"exists":true}]})", R"({"b":"x"})", false},
        {R"({"a":[{"exists":false}]})", R"({"b":"x"})", true},
        {R"({"a":[{"exists":false}]})", R"({"a":"x"})", false},
        {R"({"a":[{"exists":false},"x"]})", R"({"a":"x"})", true},
        {R"({"a":[{"prefix":"ab"}]})", R"({"a":"abc"})", true},
        {R"({"a":[{"prefix":"ab"}]})", R"({"a":"xab"})", false},
        {R"({"a":[{"prefix":"1"}]})", R"({"a":12})", false},
        {R"({"a":[{"suffix":"bc"}]})", R"({"a":"abc"})", true},
        {R"({"a":[{"suffix":"bc"}]})", R"({"a":"abC"})", false},
        {R"({"a":[{"equals-ignore-case":"ÉCOLE ÀÖ"}]})", R"({"a":"école àö"})", true},
        {R"({"a":[{"equals-ignore-case":"ΣΟΦΟΣ"}]})", R"({"a":"σοφος"})", true},
        {R"({"a":[{"equals-ignore-case":"école"}]})", R"({"a":"ecole"})", false},
        {R"({"a":[{"wildcard":"a*c"}]})", R"({"a":"ac"})", true},
        {R"({"a":[{"wildcard":"a*c"}]})", R"({"a":"abbc"})", true},
        {R"({"a":[{"wildcard":"a*c"}]})", R"({"a":"abcd"})", false},
        {R"({"a":[{"wildcard":"a*c"}]})", R"({"a":"ab\nc"})", false},
        {R"({"a":[{"wildcard":"a?c"}]})", R"({"a":"a\nc"})", false},
        {R"({"a":[{"wildcard":"a?c"}]})", R"({"a":"abc"})", true},
        {R"({"a":[{"wildcard":"a?c"}]})", R"({"a":"aéc"})", true},
        {R"({"a":[{"wildcard":"a?c"}]})", R"({"a":"ac"})", false},
        {R"({"a":[{"wildcard":"a\\*"}]})", R"({"a":"a*"})", true},
        {R"({"a":[{"wildcard":"a\\*"}]})", R"({"a":"ab"})", false},
        {R"({"a":[{"wildcard":"a.c"}]})", R"({"a":"abc"})", false},
        {R"({"a":[{"wildcard":"a(b|c)+"}]})", R"({"a":"a(b|c)+"})", true},
        {R"({"a":[{"wildcard":"ab\\"}]})", R"({"a":"ab"})", true},
        {R"({"a":[{"wildcard":"*b?d*f"}]})", R"({"a":"abcbxdef"})", true},
        {R"({"a":[{"wildcard":"*b?d*f"}]})", R"({"a":"abdcef"})", false},
        {R"({"a":[{"wildcard":"x*\n*y"}]})", R"({"a":"xa\nby"})", true},
        {R"({"a":[{"wildcard":"x*\n*y"}]})", R"({"a":"xa\nb\ny"})", false},
        {R"({"a":[{"wildcard":"*"}]})", R"({"a":""})", true},
        {R"({"a":[{"wildcard":"a*?*a"}]})", R"({"a":"aa"})", false},
        {R"({"a":[{"wildcard":"a*?*a"}]})", R"({"a":"aéa"})", true},
        {R"({"a":[{"numeric":[">",0,"<=",100]}]})", R"({"a":100})", true},
        {R"({"a":[{"numeric":[">",0,"<=",100]}]})", R"({"a":0})", false},
        {R"({"a":[{"numeric":[">",0,"<=",100]}]})", R"({"a":"50"})", false},
        {R"({"a":[{"numeric":["=",5]}]})", R"({"a":5.0})", true},
        {R"({"a":[{"numeric":[">=",-1.5,"<",-1]}]})", R"({"a":-1.5})", true},
        {R"({"a":[{"cidr":"10.0.0.0/8"}]})", R"({"a":"10.1.2.3"})", true},
        {R"({"a":[{"cidr":"10.0.0.0/8"}]})", R"({"a":"11.0.0.1"})", false},
        {R"({"a":[{"cidr":"10.0.0.0/8"}]})", R"({"a":"::1"})", false},
        {R"({"a":[{"cidr":"10.0.0.0/8"}]})", R"({"a":"not an address"})", false},
        {R"({"a":[{"cidr":"0.0.0.0/0"}]})", R"({"a":"203.0.113.9"})", true},
        {R"({"a":[{"cidr":"0.0.0.0/0"}]})", R"({"a":"2001:db8::1"})", false},
        {R"({"a":[{"cidr":"2001:db8::/32"}]})", R"({"a":"2001:db8:ffff::1"})", true},
        {R"({"a":[{"cidr":"2001:db8::/32"}]})", R"({"a":"2001:db9::1"})", false},
        {R"({"a":[{"cidr":"10.0.0.0/9"}]})", R"({"a":"10.128.0.1"})", false},
        {R"({"a":[{"anything-but":["x"]}]})", R"({"a":"y"})", true},
        {R"({"a":[{"anything-but":["x"]}]})", R"({"a":3})", true},
        {R"({"a":[{"anything-but":["x"]}]})", R"({"a":"x"})", false},
        {R"({"a":[{"anything-but":["x"]}]})", R"({})", false},
        {R"({"a":[{"anything-but":["x"]}]})", R"({"a":null})", false},
        {R"({"a":[{"anything-but":["x"]}]})", R"({"a":["x","y"]})", true},
        {R"({"a":[{"anything-but":[3]}]})", R"({"a":3.0})", false},
        {R"({"a":[{"anything-but":{"prefix":"x"}}]})", R"({"a":"xyz"})", false},
        {R"({"a":[{"anything-but":{"prefix":"x"}}]})", R"({"a":"abc"})", true},
        {R"({"a":[{"anything-but":{"prefix":"x"}}]})", R"({"a":1})", true},
        {R"({"a":[{"anything-but":{"suffix":["y","z"]}}]})", R"({"a":"xz"})", false},
        {R"({"a":[{"anything-but":{"equals-ignore-case":"ÉTÉ"}}]})", R"({"a":"été"})", false},
        {R"({"a":[{"anything-but":{"wildcard":"a*"}}]})", R"({"a":"abc"})", false},
        {R"({"a":[{"anything-but":{"wildcard":"a*"}}]})", R"({"a":"bac"})", true},
        {R"({"$or":[{"a":["x"]},{"b":["y"]}]})", R"({"b":"y"})", true},
        {R"({"$or":[{"a":["x"]},{"b":["y"]}]})", R"({"a":"x"})", true},
        {R"({"$or":[{"a":["x"]},{"b":["y"]}]})", R"({"c":"z"})", false},
        {R"({"c":["z"],"$or":[{"a":["x"]},{"b":["y"]}]})", R"({"a":"x","c":"w"})", false},
        {R"({"a":{"b":["x"]}})", R"({"a":{"b":"x"}})", true},
        {R"({"a":{"b":["x"]}})", R"({"a":[{"b":"y"},{"b":"x"}]})", true},
        {R"({"a":{"b":["x"]}})", R"({"a":[{"b":"y"}]})", false},
        {R"({"a":{"b":["x"]}})", R"({"a":"x"})", false},
        {R"({"a":{"b":{"c":[{"numeric":[">",1]}]}}})", R"({"a":[{"b":{"c":[0,2]}}]})", true},
        {R"({"a":{"b":[{"exists":false}]}})", R"({"a":{}})", true},
        {R"({"a":{"b":[{"exists":false}]}})", R"({})", false},
    };
    for (const auto& c : cases) {
        // The policies go straight to matches without passing validate, and matches expects a
        // validated policy, so a new row has to hold one that validate would accept. In the raw
        // strings a doubled backslash is JSON's escape: the matcher sees a single one.
        EXPECT_EQ(matches(models::json::parse(c.policy), models::json::parse(c.data)), c.expected)
            << c.policy << " against " << c.data;
    }
}

TEST(FilterPolicy, WildcardGrowsLinearlyWithTheText) {
    // A pattern that backtracking matchers take quadratic or exponential time on.
    const std::string text(256 * 1024, 'a');
    // The text holds no "b", so a backtracking matcher would try every way of sharing the run of
    // "a" among the stars before it could answer. No time is asserted here; such a matcher would
    // show as a test that does not finish.
    EXPECT_FALSE(wildcard("*a*a*a*a*a*b", text));
    EXPECT_TRUE(wildcard("*a*a*a*a*a*", text));
}

// The matcher as a table over pattern steps and text positions: slow, plainly right.
bool reference_wildcard(std::string_view pattern_bytes, std::string_view text_bytes) {
    // Both sides are decoded first so that one table position is one character. "é" takes two
    // bytes, and "?" has to consume it in one step.
    const auto pattern = models::utf8::decode_lossy(pattern_bytes);
    const auto text = models::utf8::decode_lossy(text_bytes);
    // After each pattern step, row[j] tells whether the steps so far match exactly the first j
    // characters of the text. Before the first step only the empty prefix matches, hence the
    // single 1 at index 0.
    std::vector<char> row(text.size() + 1, 0);
    row[0] = 1;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char32_t symbol = pattern[i];
        bool literal = false;
        if (symbol == U'\\') {
            // A backslash at the very end has nothing to escape and is dropped: the loop stops
            // with the row unchanged, so the pattern "ab\" matches the text "ab".
            if (++i == pattern.size()) break;
            symbol = pattern[i];
            literal = true;
        }
        if (!literal && symbol == U'*') {
            // Runs upwards on purpose: row[j - 1] already includes this star, so a match spreads
            // over a whole run and stops at a line feed. For "a*" on "ab\nc", row[1] is set after
            // "a"; the star adds row[2] but not row[3].
            for (std::size_t j = 1; j <= text.size(); ++j) {
                row[j] = row[j] || (row[j - 1] && text[j - 1] != U'\n');
            }
            // Skips the clearing of row[0] below, because a star may match nothing and the empty
            // prefix stays matched if it was.
            continue;
        }
        // Runs downwards, the opposite of the star, so that row[j - 1] still holds the result of
        // the previous step. Upwards, a single "a" would consume all of "aa". An empty text makes
        // no iteration.
        for (std::size_t j = text.size(); j >= 1; --j) {
            // The literal flag keeps an escaped "?" or "*" from acting as an operator; it is
            // compared as a plain character. An unescaped "?" takes any character but a line feed.
            const bool fits =
                !literal && symbol == U'?' ? text[j - 1] != U'\n' : text[j - 1] == symbol;
            row[j] = row[j - 1] && fits;
        }
        // A step that consumes a character cannot match the empty prefix. Left at 1, row[0] would
        // let the pattern "ab" match the text "b".
        row[0] = 0;
    }
    // Only the last cell counts, since the pattern has to cover the whole text and not just a
    // prefix of it.
    return row[text.size()] != 0;
}

TEST(FilterPolicy, WildcardAgreesWithAPlainTable) {
    // Short patterns and texts over a small alphabet meet every arrangement of runs, "?",
    // escapes, line feeds and multi-byte characters many times over.
    std::mt19937 random(20240611);
    // The star is listed twice, so a quarter of the drawn parts are stars. A lone backslash is a
    // part of its own: it escapes whatever part is drawn next, or ends the pattern.
    const std::vector<std::string> pattern_parts{"a", "b", "*", "*", "?", "\\", "\n", "é"};
    const std::vector<std::string> text_parts{"a", "a", "b", "\n", "é"};
    // Draws from the one generator by reference, so each call moves the sequence on. With the
    // fixed seed, the same rounds come up on every run as long as the order and number of draws
    // stay the same. Taking the remainder directly also avoids the standard distributions, whose
    // results differ between libraries.
    const auto draw = [&](const std::vector<std::string>& parts, std::size_t longest) {
        std::string out;
        // The + 1 makes `longest` itself reachable and keeps 0 possible, so empty patterns and
        // empty texts are drawn as well.
        const auto length = random() % (longest + 1);
        for (std::size_t i = 0; i < length; ++i) out += parts[random() % parts.size()];
        return out;
    };
    std::size_t matched = 0;
    for (int round = 0; round < 30000; ++round) {
        const auto pattern = draw(pattern_parts, 8);
        const auto text = draw(text_parts, 10);
        const bool expected = reference_wildcard(pattern, text);
        matched += expected;
        // ASSERT ends the test at the first disagreement, which prints one pattern and text to
        // study instead of thousands.
        ASSERT_EQ(wildcard(pattern, text), expected) << "pattern " << pattern << " text " << text;
    }
    // Guards against an empty success: if the drawn pairs hardly ever matched, a matcher that
    // answers false every time would nearly agree with the table.
    EXPECT_GT(matched, 1000u);
}

TEST(FilterPolicy, WildcardWorkStaysLinearInPatternAndText) {
    // 100,000-character patterns against a 200,000-character text: a table over both would take
    // 2e10 steps.
    const std::string text(200000, 'a');
    // Grows by two characters from one, ending at 100,001 with 50,000 separate "a" between stars.
    // The text has 200,000, so the match exists, but it takes a placement for each of them.
    std::string starred = "*";
    while (starred.size() < 100000) starred += "a*";
    // As many "?" between two "*" as a policy may hold: pieces of 1,000 characters.
    std::string pieces = std::string(900, 'a') + "*";
    // With the run added after this loop there are 99 runs of 1,000 "a" joined by 98 "?", which
    // gives 99 + 1 = 100 passes. The pattern needs 900 + 98 × 1,001 + 1,000 = 99,998 characters of
    // text, so it fits into the 200,000.
    for (int i = 0; i < 98; ++i) pieces += std::string(1000, 'a') + "?";
    pieces += std::string(1000, 'a') + "*";
    // Confirms that the pattern sits exactly at the limit before anything is timed; with fewer
    // passes the timing would say little about the worst policy that validate accepts.
    ASSERT_EQ(Wildcard(pieces).passes(), max_wildcard_passes);
    // No run of 1,000 "a": no piece occurs anywhere, found only after every pass.
    std::string broken = text;
    // The first "b" is at index 998 and the next ones follow every 999, leaving at most 998 "a" in
    // a row. The opening 900 "a" of the pattern still match, so the refusal has to come from the
    // search for the long pieces.
    for (std::size_t i = 998; i < broken.size(); i += 999) broken[i] = 'b';
    // Started after the long strings are built, so that only the four matches are measured, and on
    // the steady clock, which does not jump when the system time is set.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(wildcard(starred, text));
    // "c" does not occur in the text, so the failure shows only after all the earlier stars have
    // been dealt with.
    EXPECT_FALSE(wildcard(starred + "c*", text));
    EXPECT_TRUE(wildcard(pieces, text));
    EXPECT_FALSE(wildcard(pieces, broken));
    // Far above the tenth of a second they take.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(FilterPolicy, WildcardPassesBoundThePolicy) {
    // "*" + 98 × "a?" + "a" + "*": 99 pieces between two "*", 100 passes.
    std::string at_limit = "*";
    for (int i = 0; i < 98; ++i) at_limit += "a?";
    at_limit += "a*";
    const struct {
        std::string pattern;
        std::size_t passes;
    } patterns[] = {
        {"a*b", 0},        {"a?b*", 0},  {"*a*", 1},  {"*a*b*c*", 1},  {"*a?b*", 3},
        {"*a*\n*b?c*", 3}, {"*\\?*", 1}, {"*??*", 1}, {at_limit, 100},
    };
    for (const auto& row : patterns) {
        EXPECT_EQ(Wildcard(row.pattern).passes(), row.passes) << row.pattern;
    }
    const std::string too_complex = "InvalidParameter: Filter policy is too complex";
    // Builds one condition, not a whole policy, for the rows to place inside a list. Going through
    // dump keeps quotes and backslashes in the pattern correctly escaped.
    const auto w = [](const std::string& text) {
        return R"({"wildcard":)" + json(text).dump() + "}";
    };
    const auto at = w(at_limit);
    std::string list = R"("*a*")";
    // Starts at 1 because the list already holds one pattern. The result is 100 patterns of one
    // pass each, exactly max_wildcard_passes, and patterns_101 adds the one that goes over.
    for (int i = 1; i < 100; ++i) list += R"(,"*a*")";
    const auto patterns_100 = R"({"anything-but":{"wildcard":[)" + list + "]}}";
    const auto patterns_101 = R"({"anything-but":{"wildcard":[)" + list + R"(,"*b*"]}})";
    // Passes add up over the whole policy: across the conditions of a list, the items of
    // "anything-but", different keys, the alternatives of "$or" and nested levels. Unlike the
    // combinations, they are summed and not multiplied. Appending "a?a*" to at_limit adds two
    // pieces, for 102 passes in a single pattern. The complexity refusal also yields to faults in
    // keys that come later in name order.
    const struct {
        std::string policy;
        std::string scope;
        std::string expected;
    } policies[] = {
        {R"({"a":[)" + at + "]}", "MessageAttributes", ""},
        {R"({"a":[)" + w(at_limit + "a?a*") + "]}", "MessageAttributes", too_complex},
        {R"({"a":[)" + at + "," + w("*x*") + "]}", "MessageAttributes", too_complex},
        {R"({"a":[)" + patterns_100 + "]}", "MessageAttributes", ""},
        {R"({"a":[)" + patterns_101 + "]}", "MessageAttributes", too_complex},
        {R"({"a":[{"anything-but":)" + w("*a*") + R"(}],"b":[)" + at + "]}", "MessageAttributes",
         too_complex},
        {R"({"$or":[{"a":[)" + at + R"(]},{"b":[)" + w("*x*") + "]}]}", "MessageAttributes",
         too_complex},
        {R"({"a":{"b":[)" + at + R"(]},"c":[)" + w("*x*") + "]}", "MessageBody", too_complex},
        // Runs without "?" between "*" make one pass however many there are.
        {R"({"a":[)" + w("*" + std::string(5000, 'a') + "*b*c*") + "]}", "MessageAttributes", ""},
        // An earlier fault is named first.
        {R"({"a":[)" + w(at_limit + "a?a*") + R"(],"b":[]})", "MessageAttributes",
         "InvalidParameter: Filter values must be non-empty arrays"},
    };
    for (const auto& row : policies) {
        // Only the first 80 characters are printed, since some of these policies hold patterns or
        // lists that run to thousands.
        EXPECT_EQ(refusal(row.policy, row.scope), row.expected) << row.policy.substr(0, 80);
    }
}

TEST(FilterPolicy, ParseCidr) {
    // The last two columns are read for accepted rows only and are fillers elsewhere. "008" fixes
    // that the length is decimal despite its leading zeros, and a second "/" is refused instead of
    // ignored.
    const struct {
        std::string text;
        bool accepted;
        bool v6;
        unsigned prefix;
    } cases[] = {
        {"10.0.0.0/8", true, false, 8},   {"10.0.0.0/+8", true, false, 8},
        {"10.0.0.0/008", true, false, 8}, {"::/0", true, true, 0},
        {"::1/128", true, true, 128},     {"10.0.0.0", false, false, 0},
        {"10.0.0.0/33", false, false, 0}, {"::/129", false, false, 0},
        {"10.0.0.0/-1", false, false, 0}, {"10.0.0/8", false, false, 0},
        {"/8", false, false, 0},          {"10.0.0.0/8/8", false, false, 0},
    };
    for (const auto& c : cases) {
        const auto block = parse_cidr(c.text);
        // Compares presence with the expected verdict first; the fields below can be read only
        // when a block came back.
        ASSERT_EQ(block.has_value(), c.accepted) << c.text;
        if (block) {
            EXPECT_EQ(block->v6, c.v6) << c.text;
            EXPECT_EQ(block->prefix, c.prefix) << c.text;
        }
    }
}

}  // namespace
}  // namespace quoravin::services::sns::filter
