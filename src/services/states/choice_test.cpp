/*
 * Checks how choice rules evaluate against an input, and how StringMatches patterns are compiled
 * and matched. The table test passes every rule and input as JSON text through outcome, which
 * folds a truth value or a failure into one string, so both kinds of result compare alike; missing
 * builds the failure text expected for a path that finds nothing. The other two tests go below the
 * rules and call compile and glob_from directly, one to bound the matching steps and one to look
 * at the compiled items. Cases share no state.
 */
#include "services/states/choice.hpp"

#include <gtest/gtest.h>

#include "models/json/reader.hpp"
#include "services/states/choice_rules.hpp"

namespace quoravin::services::states::choice {
namespace {

// "true", "false", or the failure as "{error}: {cause}", for one rule (without its Next) and
// one input.
std::string outcome(const char* rule, const char* input) {
    // Built outside the try, so an exception thrown while reading the rule escapes and fails the
    // test instead of passing as an outcome to compare.
    const asl::Condition condition = choice_rules::condition(models::json::parse(rule));
    try {
        // Only StateError becomes text; any other exception type leaves the function, including
        // one from parsing the input.
        return condition.holds(models::json::parse(input)) ? "true" : "false";
    } catch (const failure::StateError& error) {
        return error.what();
    }
}

// Must match the evaluator's text letter for letter, as whole strings are compared. For "$.limit"
// it gives "States.Runtime: Invalid path '$.limit': The choice state's condition path references
// an invalid value." The same text serves a missing Variable and a missing path operand.
std::string missing(const char* path) {
    // Starting from a std::string makes each + a concatenation; two bare literals or pointers
    // could not be added.
    return std::string("States.Runtime: Invalid path '") + path +
           "': The choice state's condition path references an invalid value.";
}

// An operand of the wrong type makes a comparison false rather than failing, as the rows with 1
// against "1" show, and so does a timestamp that lacks a time or an offset. Offsets are applied
// before comparing: 00:30 at +01:00 on 1 March is 23:30 UTC on 29 February, hence less than
// midnight UTC. In the logic rows, "$.gone" acts as a probe: reading it fails, so a plain "true"
// or "false" proves that its member was never evaluated.
TEST(StatesChoiceEvaluation, TestsAsTheLanguageSays) {
    const struct {
        // Raw literals leave backslashes to the JSON parser, so only one level of escaping
        // applies: a\\*b in a row reaches the matcher as a\*b, which matches a*b but not axb.
        const char* rule;
        const char* input;
        // Owns its text, because missing returns a temporary string that a plain pointer would
        // outlive.
        std::string expected;
    } cases[] = {
        // Strings order by their UTF-8 bytes.
        {R"({"Variable": "$.v", "StringLessThan": "B"})", R"({"v": "A"})", "true"},
        {R"({"Variable": "$.v", "StringLessThan": "B"})", R"({"v": ""})", "true"},
        {R"({"Variable": "$.v", "StringLessThan": "B"})", R"({"v": "a"})", "false"},
        {R"({"Variable": "$.v", "StringGreaterThan": "z"})", R"({"v": "é"})", "true"},
        {R"({"Variable": "$.v", "StringLessThanEquals": "ab"})", R"({"v": "ab"})", "true"},
        {R"({"Variable": "$.v", "StringEquals": "1"})", R"({"v": 1})", "false"},
        // Numbers compare by value, whatever their kind.
        {R"({"Variable": "$.v", "NumericEquals": 1})", R"({"v": 1.0})", "true"},
        {R"({"Variable": "$.v", "NumericGreaterThan": -1})", R"({"v": 0})", "true"},
        {R"({"Variable": "$.v", "NumericLessThan": 18446744073709551615})", R"({"v": -5})", "true"},
        {R"({"Variable": "$.v", "NumericGreaterThanEquals": 2.5})", R"({"v": 2.5})", "true"},
        {R"({"Variable": "$.v", "NumericEquals": 1})", R"({"v": "1"})", "false"},
        {R"({"Variable": "$.v", "BooleanEquals": false})", R"({"v": false})", "true"},
        {R"({"Variable": "$.v", "BooleanEquals": false})", R"({"v": 0})", "false"},
        // Timestamps compare as instants.
        {R"({"Variable": "$.v", "TimestampEquals": "2024-03-01T00:00:00Z"})",
         R"({"v": "2024-03-01T01:00:00+01:00"})", "true"},
        {R"({"Variable": "$.v", "TimestampLessThan": "2024-03-01T00:00:00Z"})",
         R"({"v": "2024-03-01T00:30:00+01:00"})", "true"},
        {R"({"Variable": "$.v", "TimestampGreaterThan": "2024-03-01T00:00:00.100Z"})",
         R"({"v": "2024-03-01T00:00:00.2Z"})", "true"},
        {R"({"Variable": "$.v", "TimestampLessThanEquals": "2024-03-01T00:00:00Z"})",
         R"({"v": "2024-03-01"})", "false"},
        {R"({"Variable": "$.v", "TimestampGreaterThanEquals": "2024-03-01T00:00:00Z"})",
         R"({"v": "2024-03-01T00:00:00"})", "false"},
        // Path operands read the input; a missing one fails with its own text.
        {R"({"Variable": "$.v", "NumericLessThanPath": "$.limit"})", R"({"v": 1, "limit": 2})",
         "true"},
        {R"({"Variable": "$.v", "StringEqualsPath": "$.w"})", R"({"v": "x", "w": 1})", "false"},
        {R"({"Variable": "$.v", "NumericLessThanPath": "$.limit"})", R"({"v": 1})",
         missing("$.limit")},
        // Type tests; only IsPresent tolerates a missing Variable.
        {R"({"Variable": "$.v", "IsPresent": false})", R"({})", "true"},
        {R"({"Variable": "$.v", "IsPresent": true})", R"({"v": null})", "true"},
        {R"({"Variable": "$.v", "IsNull": true})", R"({})", missing("$.v")},
        {R"({"Variable": "$.v", "IsNull": false})", R"({"v": null})", "false"},
        {R"({"Variable": "$.v", "IsNumeric": true})", R"({"v": 1.5})", "true"},
        {R"({"Variable": "$.v", "IsString": true})", R"({"v": 1})", "false"},
        {R"({"Variable": "$.v", "IsBoolean": true})", R"({"v": true})", "true"},
        {R"({"Variable": "$.v", "IsTimestamp": true})", R"({"v": "2024-03-01T00:00:00-05:00"})",
         "true"},
        {R"({"Variable": "$.v", "IsTimestamp": true})", R"({"v": "2024-03-01"})", "false"},
        {R"({"Variable": "$.v", "StringEquals": "x"})", R"({"w": "x"})", missing("$.v")},
        {R"({"Variable": "$.v[1]", "StringEquals": "x"})", R"({"v": ["w", "x"]})", "true"},
        {R"({"Variable": "$.v.w", "IsPresent": true})", R"({"v": ["w"]})", "false"},
        // StringMatches: stars, escapes and characters rather than bytes.
        {R"({"Variable": "$.v", "StringMatches": "log-*.txt"})", R"({"v": "log-.txt"})", "true"},
        {R"({"Variable": "$.v", "StringMatches": "log-*.txt"})", R"({"v": "log-1.txt2"})", "false"},
        {R"({"Variable": "$.v", "StringMatches": "a\\*b"})", R"({"v": "a*b"})", "true"},
        {R"({"Variable": "$.v", "StringMatches": "a\\*b"})", R"({"v": "axb"})", "false"},
        {R"({"Variable": "$.v", "StringMatches": "a\\\\b"})", R"({"v": "a\\b"})", "true"},
        {R"({"Variable": "$.v", "StringMatches": "a\\"})", R"({"v": "a\\"})", "true"},
        {R"({"Variable": "$.v", "StringMatches": "a\\b"})", R"({"v": "ab"})", "true"},
        {R"({"Variable": "$.v", "StringMatches": "*"})", R"({"v": ""})", "true"},
        {R"({"Variable": "$.v", "StringMatches": ""})", R"({"v": ""})", "true"},
        {R"({"Variable": "$.v", "StringMatches": ""})", R"({"v": "a"})", "false"},
        {R"({"Variable": "$.v", "StringMatches": "é*ü"})", R"({"v": "éaü"})", "true"},
        {R"({"Variable": "$.v", "StringMatches": "A*"})", R"({"v": "abc"})", "false"},
        {R"({"Variable": "$.v", "StringMatches": "*"})", R"({"v": 5})", "false"},
        // And, Or and Not stop at the member that decides them.
        {R"({"And": [{"Variable": "$.v", "IsNull": true}, {"Variable": "$.gone", "IsNull": true}]})",
         R"({"v": 1})", "false"},
        {R"({"And": [{"Variable": "$.v", "IsNull": false}, {"Variable": "$.gone", "IsNull": true}]})",
         R"({"v": 1})", missing("$.gone")},
        {R"({"Or": [{"Variable": "$.v", "IsNull": false}, {"Variable": "$.gone", "IsNull": true}]})",
         R"({"v": 1})", "true"},
        {R"({"Or": [{"Variable": "$.v", "IsNull": true}, {"Variable": "$.v", "IsNumeric": false}]})",
         R"({"v": 1})", "false"},
        {R"({"Not": {"Variable": "$.v", "IsNull": true}})", R"({"v": 1})", "true"},
        {R"({"Not": {"Variable": "$.gone", "IsNull": true}})", R"({})", missing("$.gone")},
        // A "$$" Variable is still read from the choice input.
        {R"({"Variable": "$$.v", "StringEquals": "in"})", R"({"v": "in"})", "true"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // rule tells which row it came from.
    for (const auto& c : cases) EXPECT_EQ(outcome(c.rule, c.input), c.expected) << c.rule;
}

// Guards against backtracking that tries every way to share the text among the stars. With seven
// stars and 10000 equal characters that number of ways is astronomically large, while a matcher
// that only reconsiders the latest star stays within pattern length times text length.
TEST(StatesChoiceEvaluation, MatchingTakesBoundedSteps) {
    const std::vector<Item> pattern = compile("*a*a*a*a*a*a*b");
    // One element per character, not per byte, which is also what lets the table's "é*ü" row match
    // by character.
    const std::u32string text(10000, U'a');
    std::size_t steps = 0;
    // The text has no b, so the match must fail, and only after the whole text has been
    // considered.
    EXPECT_FALSE(glob_from(pattern, text, &steps));
    // The pattern compiles to 14 items, seven stars and seven letters, so the limit is 14 * 10000
    // = 140000 steps.
    EXPECT_LT(steps, pattern.size() * text.size());
    // A pattern that matches takes no more than it needs either.
    const std::u32string long_text = text + U'b';
    EXPECT_TRUE(glob_from(pattern, long_text, &steps));
    // One more character raises the limit to 14 * 10001 = 140014.
    EXPECT_LT(steps, pattern.size() * long_text.size());
}

// The literal holds four characters: backslash, star, star, backslash. The first two join into one
// literal star, the next star is free and so a wildcard, and the final backslash has nothing to
// escape and stands for itself.
TEST(StatesChoiceEvaluation, CompiledPatternsKeepEscapedStarsLiteral) {
    const std::vector<Item> items = compile("\\**\\");
    // ASSERT, because the checks below index the items and would read past the end of a shorter
    // list.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_FALSE(items[0].wildcard);
    EXPECT_EQ(items[0].character, U'*');
    EXPECT_TRUE(items[1].wildcard);
    EXPECT_FALSE(items[2].wildcard);
    EXPECT_EQ(items[2].character, U'\\');
}

}  // namespace
}  // namespace quoravin::services::states::choice
