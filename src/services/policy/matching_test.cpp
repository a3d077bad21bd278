/*
 * Pins the matching rules behind policy decisions: wildcards, scalar lists, context lookup and
 * `${...}` variables. Most tests walk a table of cases and print the failing input, so a new rule
 * is usually one more row. Pattern objects are compared with decoded text, and the tests give
 * decode and the pattern the same ignore-case flag. The expansion tests pass in a MissingSet that
 * expand fills, so the result and the unresolved names are checked together.
 */
#include "services/policy/matching.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

#include "models/error.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::policy::matching {
namespace {

using nlohmann::json;

// A pattern has to cover the whole value, and only * and ? are special. The dot, plus and
// parenthesis rows would fail if patterns were handed to a regular expression engine unescaped:
// "a.b" must refuse "axb", and "a+" must refuse "aa".
TEST(Wildcard, MatchesWholeValueByUnicodeScalars) {
    struct Case {
        const char* pattern;
        const char* value;
        bool ignore_case;
        bool expected;
    };
    const Case cases[] = {
        {"*", "", false, true},
        {"*", "any\nthing", false, true},
        {"a?c", "abc", false, true},
        {"a?c",
         "a\u20ac"
         "c",
         false, true},  // one scalar value, three bytes
        {"a?c", "ac", false, false},
        {"a?c", "abbc", false, false},
        {"s3:Get*", "S3:GETOBJECT", true, true},
        {"s3:Get*", "s3:PutObject", true, false},
        {"arn:aws:s3:::Bucket", "arn:aws:s3:::bucket", false, false},
        {"a.b", "a.b", false, true},
        {"a.b", "axb", false, false},
        {"a+", "a+", false, true},
        {"a+", "aa", false, false},
        {"(x|y)", "(x|y)", false, true},
        {"*a*b*c", "xaybzc", false, true},
        {"*a*b*c", "xaybzcq", false, false},
        {"a**b", "ab", false, true},
        {"", "", false, true},
        {"", "x", false, false},
        {"\xc3\x84*", "\xc3\xa4x", true, true},  // Ä lower-cases to ä
        {"\xff?", "\xff\xfe", false, true},      // stray bytes are single units
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wildcard(c.pattern, c.value, c.ignore_case), c.expected)
            << c.pattern << " vs " << c.value;
    }
}

// Every `*a` finds its letter but the value holds no b, so the match can fail only at the very
// end. A matcher that went back to each earlier star would try the ways to spread 30 stars over
// 20000 letters. The two-second bound catches a change that brings such backtracking in.
TEST(Wildcard, PathologicalPatternStaysFast) {
    const std::string value(20000, 'a');
    std::string pattern;
    for (int i = 0; i < 30; ++i) pattern += "*a";
    pattern += "*b";
    // Processor time, which a loaded machine does not stretch.
    const auto start = std::clock();
    EXPECT_FALSE(wildcard(pattern, value, false));
    EXPECT_LT(std::clock() - start, 2 * CLOCKS_PER_SEC);
}

TEST(Wildcard, OverEveryValueOfAPrefix) {
    const struct {
        const char* pattern;
        const char* prefix;
        // True when at least one string beginning with the prefix matches. The bare prefix counts
        // as such a string, which is why the pattern "iam:" gives true here and false for `every`.
        bool some;
        // True when all strings beginning with the prefix match. "iam:?*" fails on the bare
        // "iam:", which has no character left for the question mark, while "iam?*" passes because
        // the question mark takes the colon.
        bool every;
    } cases[] = {
        {"*", "iam:", true, true},       {"iam:*", "iam:", true, true},
        {"IAM:*", "iam:", true, true},   {"i?m:**", "iam:", true, true},
        {"*:*", "iam:", true, true},     {"iam:Get*", "iam:", true, false},
        {"*Get*", "iam:", true, false},  {"ia*", "iam:", true, true},
        {"iam:?*", "iam:", true, false}, {"iam:", "iam:", true, false},
        {"iam", "iam:", false, false},   {"sts:*", "iam:", false, false},
        {"iam?*", "iam:", true, true},   {"*", "", true, true},
        {"arn:*", "", true, false},
    };
    for (const auto& c : cases) {
        // Pattern and prefix are both folded, so "IAM:*" meets "iam:". Folding just one side would
        // break that row.
        const Pattern pattern(c.pattern, true);
        const auto prefix = decode(c.prefix, true);
        EXPECT_EQ(pattern.matches_some_with(prefix), c.some) << c.pattern;
        EXPECT_EQ(pattern.matches_every_with(prefix), c.every) << c.pattern;
    }
}

TEST(Strings, ReadsScalarsAndRefusesStructures) {
    EXPECT_EQ(strings(json("x")), std::vector<std::string>{"x"});
    EXPECT_EQ(strings(json::parse(R"([1, "a", true])")),
              (std::vector<std::string>{"1", "a", "true"}));
    // A number keeps its fraction: 5.0 becomes "5.0", not "5", and so would not equal a policy
    // value written as "5".
    EXPECT_EQ(strings(json::parse("5.0")), std::vector<std::string>{"5.0"});
    EXPECT_EQ(strings(json::parse("-7")), std::vector<std::string>{"-7"});
    // An empty list is accepted and gives no values, whereas null is refused below.
    EXPECT_TRUE(strings(json::array()).empty());
    struct Bad {
        const char* text;
        const char* message;
    };
    const Bad bad[] = {
        {"[null]", "Expected scalar policy values"},
        {"[[1]]", "Expected scalar policy values"},
        {"[{}]", "Expected scalar policy values"},
        {"{}", "Expected a policy string or string list"},
        {"null", "Expected a policy string or string list"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        // These texts are all valid JSON, so the refusal comes from strings and not from the
        // parser.
        test_support::expect_refusal([&] { strings(json::parse(b.text)); }, {"InvalidInput", b.message, 400});
    }
}

TEST(ContextValue, IgnoresAsciiCaseOnlyAndTakesFirstKey) {
    // The first two keys differ only in ASCII case. The lookup gives the earlier entry, so "alice"
    // hides "bob" whichever spelling is asked for.
    const Context context{
        {"AWS:UserName", {"alice"}}, {"aws:username", {"bob"}}, {"\xc3\x84k", {"upper"}}};
    // An assertion that stops the test, because the next line dereferences the pointer.
    ASSERT_NE(context_value(context, "aws:username"), nullptr);
    EXPECT_EQ(context_value(context, "aws:username")->front(), "alice");
    // The whole key has to match; a leading part of one finds nothing.
    EXPECT_EQ(context_value(context, "aws:user"), nullptr);
    EXPECT_EQ(context_value(context, "\xc3\xa4k"), nullptr);  // non-ASCII case is not folded
}

TEST(Variable, NameAndDefault) {
    struct Case {
        const char* inner;
        const char* name;
        // None and an empty string mean different things: with `''` the variable expands to
        // nothing, while without a default it stays unresolved.
        std::optional<std::string> fallback;
    };
    // The text splits at the first comma, so "a,b,c" gives the name "a" and the default "b,c". The
    // name loses its outer spaces only when a default follows: " team ,''" gives "team", but "
    // aws:username " keeps its spaces.
    const Case cases[] = {
        {"aws:username", "aws:username", std::nullopt},
        {" aws:username ", " aws:username ", std::nullopt},
        {"aws:username, 'guest'", "aws:username", "guest"},
        {" team ,''", "team", ""},
        {"a,b,c", "a", "b,c"},
        {"x, ''y''", "x", "y"},
        {"*", "*", std::nullopt},
        {"$", "$", std::nullopt},
    };
    for (const auto& c : cases) {
        const Variable v = variable(c.inner);
        EXPECT_EQ(v.name, c.name) << c.inner;
        EXPECT_EQ(v.fallback, c.fallback) << c.inner;
    }
}

TEST(Expand, SubstitutesOrRecordsMissing) {
    struct Case {
        Context context;
        const char* text;
        // None when the text cannot be expanded as a whole; no partly expanded text comes back.
        std::optional<std::string> expected;
        // Names that did not resolve. A key with two values counts as unresolved unless a default
        // stands in, and the unclosed "x${abc" fails without recording a name.
        std::set<std::string> missing;
    };
    const Case cases[] = {
        {{{"AWS:UserName", {"alice"}}},
         "arn:aws:s3:::home/${aws:username}/*",
         "arn:aws:s3:::home/alice/*",
         {}},
        {{{"aws:username", {"a", "b"}}},
         "arn:aws:s3:::home/${aws:username}/*",
         std::nullopt,
         {"aws:username"}},
        {{{"aws:username", {"a", "b"}}},
         "arn:aws:s3:::home/${aws:username, 'nobody'}/*",
         "arn:aws:s3:::home/nobody/*",
         {}},
        {{}, "${team,''}-x", "-x", {}},
        {{}, "x${abc", std::nullopt, {}},
        {{{"aws:username", {"a"}}}, "${ aws:username }", std::nullopt, {" aws:username "}},
        {{{"a", {"${b}"}}, {"b", {"no"}}}, "${a}", "${b}", {}},  // never re-scanned
        {{}, "no variables", "no variables", {}},
    };
    for (const auto& c : cases) {
        // A new set for each row, since names left from an earlier row would spoil the comparison.
        MissingSet missing;
        EXPECT_EQ(expand(c.text, c.context, missing), c.expected) << c.text;
        EXPECT_EQ(missing, c.missing) << c.text;
    }
}

TEST(Expand, SubstitutedValuesMatchLiterally) {
    const Context star{{"aws:username", {"*"}}};
    const Context question{{"aws:username", {"b?b"}}};
    MissingSet missing;
    const auto pattern = expand_pattern("home/${aws:username}/*", false, star, missing);
    ASSERT_TRUE(pattern);
    EXPECT_TRUE(pattern->matches(decode("home/*/x", false)));
    EXPECT_FALSE(pattern->matches(decode("home/alice/x", false)));
    const auto q = expand_pattern("${aws:username}", false, question, missing);
    ASSERT_TRUE(q);
    EXPECT_TRUE(q->matches(decode("b?b", false)));
    EXPECT_FALSE(q->matches(decode("bob", false)));
    // A default is literal too, even when it is a star.
    const auto fallback = expand_pattern("${x, '*'}", false, {}, missing);
    ASSERT_TRUE(fallback);
    EXPECT_FALSE(fallback->matches(decode("anything", false)));
    // All three calls share this set, and it stays empty because each variable had a value or a
    // default.
    EXPECT_TRUE(missing.empty());
}

TEST(VariableKeys, NamesOnlyOfClosedVariables) {
    std::set<std::string> keys;
    // The default of b is not part of its key, and the unclosed c adds no key.
    variable_keys("${a}${b, 'x'}${c", keys);
    EXPECT_EQ(keys, (std::set<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace quoravin::services::policy::matching
