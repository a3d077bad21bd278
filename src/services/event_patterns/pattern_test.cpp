/*
 * Checks the pattern language from text to verdict through one helper, `outcome`, which reads a
 * pattern, matches it against an event and folds both verdicts and refusals into a string. Two
 * tables of cases feed it, one with numeric strings off and one with them on. A last test compares
 * the reason given for unreadable text with the JSON reader's own message. Matchers are not called
 * directly, so each row covers reading and matching together, or the reading alone when the
 * pattern is refused.
 */
#include "services/event_patterns/pattern.hpp"

#include <gtest/gtest.h>

#include "models/json/reader.hpp"

namespace quoravin::services::event_patterns {
namespace {

// These two words share the `expected` column with refusal reasons, so they must stay different
// from any message PatternError carries.
constexpr const char* match = "match";
constexpr const char* no_match = "no match";

// "match", "no match", or the reason the pattern is refused with.
std::string outcome(const std::string& pattern_text, const std::string& event_text,
                    bool numeric_strings = false) {
    // Declared outside the try block so that it outlives it. Only the reading of the pattern is
    // guarded: an event that is not valid JSON throws out of `outcome` and fails the test instead
    // of passing for a refusal.
    EventPattern pattern;
    try {
        pattern = EventPattern::parse(pattern_text);
    } catch (const PatternError& error) {
        // Returning here means the event text is not even parsed for a refused pattern, which is
        // why those rows can all carry a bare "{}".
        return error.what();
    }
    // Set after the assignment from `parse`, which brings its own false and would overwrite an
    // earlier value.
    pattern.numeric_strings = numeric_strings;
    return pattern.matches(models::json::parse(event_text)) ? match : no_match;
}

// Every row runs with numeric strings off, the default of `outcome`. Many rows stand in pairs that
// differ in one detail, such as {"exists": false} against {} and against {"a": null}, so a changed
// rule shows up as one half of a pair failing.
TEST(EventPatterns, MatchOrRefuseAsTheLanguageSays) {
    const struct {
        const char* pattern;
        // Traced for {"a": [9, 3]} under [">", 0, "<=", 5]: 9 passes the first comparison and
        // fails the second, then 3 passes both, so the row expects a match. Both comparisons must
        // hold for the same element.
        const char* event;
        // A refusal is given as its whole message, so rewording an error in pattern.cpp means
        // changing the rows that quote it.
        const char* expected;
    } cases[] = {
        // The empty pattern matches everything, also what is not an object.
        {"{}", "5", match},
        {"{}", R"({"a": 1})", match},
        {"[]", "{}", "Filter is not an object"},
        {"[1]", "{}", "Filter is not an object"},
        {R"({"a": "x"})", "{}", "Match value for 'a' must be an array or an object"},
        // Members are read in name order, so the reported one is a, not b.
        {R"({"b": 1, "a": 2})", "{}", "Match value for 'a' must be an array or an object"},
        {R"({"a": {"b": 5}})", "{}", "Match value for 'b' must be an array or an object"},
        {R"({"a": [[1]]})", "{}", "Match values cannot be nested arrays"},
        {R"({"a": [{}]})", "{}", "A content filter must have exactly one operator"},
        {R"({"a": [{"prefix": "x", "suffix": "y"}]})", "{}",
         "A content filter must have exactly one operator"},
        {R"({"a": [{"prefix": 5}]})", "{}", "Unrecognized match type prefix"},
        {R"({"a": [{"Prefix": "x"}]})", "{}", "Unrecognized match type Prefix"},
        {R"({"a": [{"cidr": "203.0.113.0/24"}]})", "{}", "Unrecognized match type cidr"},
        {R"({"a": [{"wildcard": "x*"}]})", "{}", "Unrecognized match type wildcard"},
        {R"({"a": [{"numeric": 5}]})", "{}", "Unrecognized match type numeric"},
        {R"({"a": [{"exists": "yes"}]})", "{}", "Unrecognized match type exists"},
        {R"({"a": [{"anything-but": {"prefix": "x", "y": 1}}]})", "{}",
         "anything-but only supports a nested prefix"},
        {R"({"a": [{"anything-but": {"prefix": 5}}]})", "{}",
         "anything-but only supports a nested prefix"},
        {R"({"a": [{"anything-but": [[1]]}]})", "{}",
         "anything-but lists must contain plain values"},
        {R"({"a": [{"numeric": [">", 1, "<"]}]})", "{}",
         "numeric comparisons are an operator followed by a number"},
        {R"({"a": [{"numeric": [1, ">"]}]})", "{}",
         "numeric comparisons are an operator followed by a number"},
        {R"({"a": [{"numeric": ["=", 1, ">", 0, "<", 9]}]})", "{}",
         "numeric needs one or two comparisons"},
        {R"({"a": [{"numeric": []}]})", "{}", "numeric needs one or two comparisons"},
        {R"({"a": [{"numeric": ["==", 1]}]})", "{}", "Unrecognized numeric range operator: =="},

        // An empty leaf never matches; an empty nested object wants an object (or an array of
        // at least one element).
        {R"({"a": []})", R"({"a": 1})", no_match},
        {R"({"a": {}})", R"({"a": {}})", match},
        {R"({"a": {}})", R"({"a": [1]})", match},
        {R"({"a": {}})", R"({"a": []})", no_match},
        {R"({"a": {}})", R"({"a": 1})", no_match},
        {R"({"a": {}})", "{}", no_match},

        {R"({"a": [{"exists": false}]})", "{}", match},
        {R"({"a": [{"exists": false}]})", "5", match},
        {R"({"a": [{"exists": false}]})", R"({"a": null})", no_match},
        {R"({"a": [{"exists": false}, "x"]})", "{}", match},
        {R"({"a": [{"exists": false}, "x"]})", R"({"a": "x"})", match},
        {R"({"a": [{"exists": false}, "x"]})", R"({"a": "y"})", no_match},
        {R"({"a": [{"exists": true}]})", R"({"a": []})", match},
        {R"({"a": [{"exists": true}]})", R"({"a": null})", match},
        {R"({"a": [{"exists": true}]})", "{}", no_match},

        // Numbers compare as doubles; strings never read as numbers here.
        {R"({"a": [{"numeric": [">", 0, "<=", 5]}]})", R"({"a": 5})", match},
        {R"({"a": [{"numeric": [">", 0, "<=", 5]}]})", R"({"a": 5.0})", match},
        {R"({"a": [{"numeric": [">", 0, "<=", 5]}]})", R"({"a": "5"})", no_match},
        {R"({"a": [{"numeric": [">", 0, "<=", 5]}]})", R"({"a": 0})", no_match},
        {R"({"a": [{"numeric": [">", 0, "<=", 5]}]})", R"({"a": 5.5})", no_match},
        {R"({"a": [{"numeric": [">", 0, "<=", 5]}]})", R"({"a": [9, 3]})", match},
        {R"({"a": [{"numeric": ["=", -1]}]})", R"({"a": -1})", match},
        {R"({"a": [5]})", R"({"a": 5.0})", match},
        {R"({"a": [5]})", R"({"a": 5})", match},
        {R"({"a": [5]})", R"({"a": "5"})", no_match},
        {R"({"a": [9007199254740993]})", R"({"a": 9007199254740992})", match},
        {R"({"a": [null]})", R"({"a": null})", match},
        {R"({"a": [null]})", "{}", no_match},
        {R"({"a": [true]})", R"({"a": 1})", no_match},

        // The array rule.
        {R"({"a": ["x"]})", R"({"a": "x"})", match},
        {R"({"a": ["x"]})", R"({"a": ["y", "x"]})", match},
        {R"({"a": ["x"]})", R"({"a": []})", no_match},
        {R"({"a": [{"anything-but": "x"}]})", R"({"a": ["x"]})", no_match},
        {R"({"a": [{"anything-but": "x"}]})", R"({"a": ["x", "y"]})", match},
        {R"({"a": [{"anything-but": []}]})", R"({"a": 1})", match},
        {R"({"a": [{"anything-but": []}]})", R"({"a": null})", match},
        {R"({"a": [{"anything-but": []}]})", R"({"a": []})", no_match},
        {R"({"a": [{"anything-but": []}]})", "{}", no_match},
        {R"({"a": [{"anything-but": [1, "x"]}]})", R"({"a": 1.0})", no_match},
        {R"({"a": [{"anything-but": [1, "x"]}]})", R"({"a": "1"})", match},

        {R"({"a": [{"prefix": "ab"}]})", R"({"a": "abc"})", match},
        {R"({"a": [{"prefix": "ab"}]})", R"({"a": "a"})", no_match},
        {R"({"a": [{"prefix": "5"}]})", R"({"a": 5})", no_match},
        {R"({"a": [{"suffix": "ab"}]})", R"({"a": "xab"})", match},
        {R"({"a": [{"suffix": "ab"}]})", R"({"a": "abx"})", no_match},
        {R"({"a": [{"anything-but": {"prefix": "x"}}]})", R"({"a": "xy"})", no_match},
        {R"({"a": [{"anything-but": {"prefix": "x"}}]})", R"({"a": "yx"})", match},
        {R"({"a": [{"anything-but": {"prefix": "xy"}}]})", R"({"a": "x"})", match},
        {R"({"a": [{"anything-but": {"prefix": "x"}}]})", R"({"a": 5})", no_match},

        // Both sides take the full Unicode lower-case mapping: İ (U+0130) is i and a dot above.
        {R"({"a": [{"equals-ignore-case": "ÄB"}]})", R"({"a": "äb"})", match},
        {R"({"a": [{"equals-ignore-case": "ÄB"}]})", R"({"a": "Äb"})", match},
        {R"({"a": [{"equals-ignore-case": "ÄB"}]})", R"({"a": "ab"})", no_match},
        {R"({"a": [{"equals-ignore-case": "İ"}]})", "{\"a\": \"i\u0307\"}", match},
        {R"({"a": [{"equals-ignore-case": "İ"}]})", R"({"a": "i"})", no_match},

        // Nested objects, through arrays of objects; a member named "$or" is a plain field.
        {R"({"d": {"e": ["x"]}})", R"({"d": {"e": "x"}})", match},
        {R"({"d": {"e": ["x"]}})", R"({"d": [1, {"e": "y"}, {"e": "x"}]})", match},
        {R"({"d": {"e": [{"exists": false}]}})", R"({"d": [1]})", match},
        {R"({"d": {"e": ["x"]}})", R"({"d": "x"})", no_match},
        {R"({"d": {"e": ["x"]}, "f": [1]})", R"({"d": {"e": "x"}, "f": 2})", no_match},
        {R"({"$or": [1]})", R"({"$or": 1})", match},
    };
    for (const auto& c : cases) {
        // `outcome` returns a std::string, so this compares characters, not pointers. EXPECT lets
        // the remaining rows run after a failure, and the streamed pattern and event tell which
        // row it was.
        EXPECT_EQ(outcome(c.pattern, c.event), c.expected) << c.pattern << " against " << c.event;
    }
}

// Runs with numeric strings on, where `decimal` decides which texts count as numbers. Without the
// flag every row here would give "no match", as the row with "5" in the table above shows.
TEST(EventPatterns, NumericStringsReadOnlyWholeFiniteDecimals) {
    // The bound 0 makes the verdict tell whether a positive text was read: "+2.5e1" is 25 and
    // matches. "inf" and "1e999" would also match if they were taken as infinity. "-1" is read,
    // and fails only because its sign is kept.
    const std::string pattern = R"({"a": [{"numeric": [">", 0]}]})";
    const struct {
        // JSON text with its own quotes, since it is pasted into the event as it stands: the first
        // row gives the event {"a": "5"}.
        const char* value;
        const char* expected;
    } cases[] = {
        {R"("5")", match},      {R"("+2.5e1")", match},   {R"(".5")", match},
        {R"("inf")", no_match}, {R"("NaN")", no_match},   {R"(" 5")", no_match},
        {R"("5 ")", no_match},  {R"("1e999")", no_match}, {R"("-1")", no_match},
        {R"("0x5")", no_match}, {R"("")", no_match},      {R"("e5")", no_match},
    };
    for (const auto& c : cases) {
        // The closing brace is added by hand because the raw string before it ends just after the
        // colon. The last argument turns numeric strings on.
        EXPECT_EQ(outcome(pattern, std::string(R"({"a": )") + c.value + "}", true), c.expected)
            << c.value;
    }
}

// A text the JSON reader refuses carries the reader's own reason, its nesting bound included;
// matching a shallow pattern against a deep event reads no deeper than the pattern.
TEST(EventPatterns, TextTheReaderRefusesGivesItsReason) {
    // 200 arrays inside one another; placed in a field's leaf array below, they make a document
    // 202 levels deep, counting the object and the leaf.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const std::string nested = R"({"a":)" + std::string(199, '{') + std::string(199, '}') + "}";
    // The first two texts are plain syntax errors, one with a character after a complete document
    // and one that ends before its object closes. The other two are built from long runs of
    // brackets and braces.
    for (const auto& text :
         {std::string("{}x"), std::string("{"), R"({"a": [)" + deep + "]}", nested}) {
        // Taken from the reader itself rather than written out, so the test stays valid when the
        // reader's wording or nesting bound changes, as long as the text is still refused.
        std::string reason;
        try {
            (void)models::json::parse(text);
        } catch (const models::json::SyntaxError& error) {
            reason = error.text();
        }
        // An empty reason would mean that the reader accepted the text or gave no message, and the
        // comparison below would then prove nothing. ASSERT ends the whole test at that point,
        // leaving later texts untried.
        ASSERT_FALSE(reason.empty()) << text;
        // Pins the prefix that `EventPattern::parse` puts before the reader's message, and that
        // the message follows it unchanged.
        EXPECT_EQ(outcome(text, "{}"), "Filter is not valid JSON: " + reason);
    }
}

}  // namespace
}  // namespace quoravin::services::event_patterns
