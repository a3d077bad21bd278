/*
 * Checks the reader of choice rules from three sides: the message for each malformed rule, the
 * test built for each operator name, and the shape of a nested tree. The first test feeds JSON
 * text through rule and compares messages, which also fixes the order of the checks. The second
 * calls test directly over a grid of kinds and comparisons, and the third walks a parsed tree by
 * its variant alternatives. The tests share no state, so they can run in any order.
 */
#include "services/states/choice_rules.hpp"

#include <gtest/gtest.h>

#include "models/json/reader.hpp"

namespace quoravin::services::states::choice_rules {
namespace {

using asl::Condition;

// "ok" or the message the element is refused with.
std::string refusal(const char* element) {
    // Only Error is turned into text. Any other exception leaves this helper and fails the test
    // that called it, so a wrong exception type cannot pass for a refusal.
    try {
        (void)rule(models::json::parse(element));
        return "ok";
    } catch (const Error& error) {
        return error.what();
    }
}

TEST(StatesChoiceRules, RefuseWithTheirMessages) {
    // Several rows hold more than one mistake or an odd extra key on purpose, to pin which check
    // comes first. When a check is moved in the reader, these rows show whether a message has
    // changed.
    const struct {
        const char* element;
        const char* expected;
    } cases[] = {
        {R"([])", "each choice rule must be an object"},
        {R"({"Variable": "$.a", "IsNull": true})", "each choice rule needs Next"},
        {R"({"Variable": "$.a", "IsNull": true, "Next": 5})", "each choice rule needs Next"},
        {R"({"And": [], "Next": "N"})", "And must be a non-empty array"},
        {R"({"Or": {}, "Next": "N"})", "Or must be a non-empty array"},
        {R"({"And": [5], "Next": "N"})", "nested choice rules must be objects"},
        {R"({"Not": [], "Next": "N"})", "nested choice rules must be objects"},
        {R"({"Next": "N"})", "a choice rule needs Variable, And, Or or Not"},
        {R"({"Variable": 5, "IsNull": true, "Next": "N"})",
         "a choice rule needs Variable, And, Or or Not"},
        {R"({"Variable": "$.a", "Next": "N"})",
         "a choice rule needs exactly one comparison operator"},
        {R"({"Variable": "$.a", "IsNull": true, "IsString": true, "Next": "N"})",
         "a choice rule needs exactly one comparison operator"},
        // The operator count comes before the Variable's path is read.
        {R"({"Variable": "a", "Next": "N"})",
         "a choice rule needs exactly one comparison operator"},
        {R"({"Variable": "a", "IsNull": true, "Next": "N"})", "'a' is not a JSONPath"},
        {R"({"Variable": "$.a", "IsNull": "yes", "Next": "N"})", "IsNull expects true or false"},
        {R"({"Variable": "$.a", "IsTimestamp": 1, "Next": "N"})",
         "IsTimestamp expects true or false"},
        {R"({"Variable": "$.a", "StringMatches": 1, "Next": "N"})",
         "StringMatches expects a string"},
        {R"({"Variable": "$.a", "BooleanLessThan": true, "Next": "N"})",
         "unknown comparison operator 'BooleanLessThan'"},
        {R"({"Variable": "$.a", "IsNullPath": "$.b", "Next": "N"})",
         "unknown comparison operator 'IsNullPath'"},
        {R"({"Variable": "$.a", "StringMatchesPath": "$.b", "Next": "N"})",
         "unknown comparison operator 'StringMatchesPath'"},
        {R"({"Variable": "$.a", "stringEquals": "x", "Next": "N"})",
         "unknown comparison operator 'stringEquals'"},
        {R"({"Variable": "$.a", "Path": "$.b", "Next": "N"})",
         "unknown comparison operator 'Path'"},
        {R"({"Variable": "$.a", "NumericEqualsPath": 5, "Next": "N"})",
         "NumericEqualsPath expects a path"},
        {R"({"Variable": "$.a", "StringEqualsPath": "b", "Next": "N"})", "'b' is not a JSONPath"},
        {R"({"Variable": "$.a", "StringEquals": 5, "Next": "N"})",
         "StringEquals has an operand of the wrong type"},
        {R"({"Variable": "$.a", "NumericLessThan": "5", "Next": "N"})",
         "NumericLessThan has an operand of the wrong type"},
        {R"({"Variable": "$.a", "BooleanEquals": 1, "Next": "N"})",
         "BooleanEquals has an operand of the wrong type"},
        {R"({"Variable": "$.a", "TimestampEquals": 5, "Next": "N"})",
         "TimestampEquals has an operand of the wrong type"},
        {R"({"Variable": "$.a", "TimestampEquals": "2024-01-01", "Next": "N"})",
         "'2024-01-01' is not a timestamp: "},
        {R"({"Variable": "$.a[x]", "IsNull": true, "Next": "N"})",
         "invalid JSONPath '$.a[x]': bad index 'x'"},
        // A refusal deep inside a tree comes out unchanged.
        {R"({"Not": {"Or": [{"Variable": "$.a", "IsNull": true}, {"Variable": "$.a"}]},
             "Next": "N"})",
         "a choice rule needs exactly one comparison operator"},
        // And decides; Variable beside it and the operators are not read.
        {R"({"And": [{"Variable": "$.a", "IsNull": true}], "Variable": 5, "Bogus": 1,
             "Next": "N"})",
         "ok"},
        // Comment and Next are not operators; a nested rule needs no Next.
        {R"({"Variable": "$.a", "Comment": "c", "IsNull": true, "Next": "N"})", "ok"},
        {R"({"Not": {"Variable": "$.a", "Next": 5, "IsPresent": true}, "Next": "N"})", "ok"},
        {R"({"Variable": "$$.a", "TimestampLessThanEqualsPath": "$.b", "Next": "N"})", "ok"},
        {R"({"Variable": "$.a", "NumericGreaterThanEquals": 1.5, "Next": "N"})", "ok"},
    };
    for (const auto& c : cases) {
        const std::string got = refusal(c.element);
        // An expected text that ends in ": " is only the start of the message. What follows comes
        // from the timestamp reader, and its wording is not fixed here.
        if (std::string_view(c.expected).ends_with(": ")) {
            EXPECT_TRUE(got.starts_with(c.expected)) << c.element << " gave " << got;
        } else {
            // The element is printed on failure, since the rows have no names of their own.
            EXPECT_EQ(got, c.expected) << c.element;
        }
    }
}

TEST(StatesChoiceRules, EveryOperatorNameBuildsItsTest) {
    // Both arrays follow the order of the enumerators in Test::Kind and Test::Comparison, because
    // the loop indexes are cast to those types below. A new enumerator needs its name at the same
    // position here.
    const char* kinds[] = {"String", "Numeric", "Boolean", "Timestamp"};
    const char* comparisons[] = {"Equals", "LessThan", "GreaterThan", "LessThanEquals",
                                 "GreaterThanEquals"};
    // One literal of the right type per kind, at the same index as in kinds: index 1 is Numeric
    // and holds the number 1. The last has to be a full timestamp, as the reader parses it.
    const nlohmann::json literals[] = {"x", 1, true, "2024-01-01T00:00:00Z"};
    std::size_t built = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        for (std::size_t c = 0; c < 5; ++c) {
            const std::string name = std::string(kinds[k]) + comparisons[c];
            // Index 2 is Boolean and index 0 is Equals, so this picks the four ordered Boolean
            // names, which must be refused in both forms.
            if (k == 2 && c > 0) {
                EXPECT_THROW(test(name, literals[k]), Error) << name;
                // The operand is a valid path, so the refusal can come only from the name.
                EXPECT_THROW(test(name + "Path", "$.b"), Error) << name;
                continue;
            }
            for (const bool by_path : {false, true}) {
                const asl::Test made =
                    by_path ? test(name + "Path", "$.b") : test(name, literals[k]);
                // std::get throws if another form was built, which fails the test before the
                // fields are compared.
                const auto& compare = std::get<asl::Test::Compare>(made.form);
                EXPECT_EQ(compare.kind, static_cast<asl::Test::Kind>(k)) << name;
                EXPECT_EQ(compare.comparison, static_cast<asl::Test::Comparison>(c)) << name;
                // The suffix must change only where the operand comes from: kind and comparison
                // are expected to be the same for StringEquals and StringEqualsPath.
                EXPECT_EQ(std::holds_alternative<asl::Operand::Path>(compare.operand.value),
                          by_path)
                    << name;
                ++built;
            }
        }
    }
    // 4 kinds by 5 comparisons make 20 names; less the 4 refused Boolean ones that is 16, each
    // built in two forms, so 32. The count would show a loop that skipped cases without failing.
    EXPECT_EQ(built, 32u);
    // IsTimestamp is the last of the type names, so it would show a shift between the name table
    // and the enumerators. The operand false must survive as the expected answer and not be read
    // as a failed test.
    const auto is = std::get<asl::Test::Is>(test("IsTimestamp", false).form);
    EXPECT_EQ(is.type, asl::Test::Type::Timestamp);
    EXPECT_FALSE(is.expected);
    // The C++ literal stands for the four characters a\*b. The pattern is kept as written,
    // backslash included, because it is compiled only when the rule is evaluated.
    EXPECT_EQ(std::get<asl::Test::Matches>(test("StringMatches", "a\\*b").form).pattern, "a\\*b");
}

TEST(StatesChoiceRules, KeepTheTreeInWrittenOrder) {
    const asl::ChoiceRule parsed = rule(models::json::parse(R"({
        "Next": "Done",
        "And": [
            {"Variable": "$.b", "IsPresent": true},
            {"Not": {"Variable": "$.a", "StringEquals": "x"}},
            {"Or": [{"Variable": "$.c", "IsNull": true}]}
        ]})"));
    EXPECT_EQ(parsed.next, "Done");
    const auto& members = std::get<Condition::And>(parsed.condition.node).members;
    // An ASSERT, because the lines below index into members and must not run on a shorter list.
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(std::get<Condition::Check>(members[0].node).variable.source, "$.b");
    // Not holds its member through a pointer, hence the dereference; the reference stays valid as
    // long as parsed lives.
    const auto& negated = *std::get<Condition::Not>(members[1].node).member;
    const auto& check = std::get<Condition::Check>(negated.node);
    EXPECT_EQ(check.variable.source, "$.a");
    const auto& literal = std::get<asl::Operand::Literal>(
        std::get<asl::Test::Compare>(check.test.form).operand.value);
    EXPECT_EQ(literal.value, "x");
    // An Or with a single member stays an Or node and is not replaced by that member.
    EXPECT_EQ(std::get<Condition::Or>(members[2].node).members.size(), 1u);
}

}  // namespace
}  // namespace quoravin::services::states::choice_rules
