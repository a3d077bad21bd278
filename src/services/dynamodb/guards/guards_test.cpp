// Write guards: parsing the decoded guard (none, expression, Expected entries) and checking it
// against a stored item or none.
#include "services/dynamodb/guards/guards.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "test_support/expression_outcome.hpp"

namespace quoravin::services::dynamodb::guards {
namespace guard_cases {

namespace value = models::dynamodb::value;
namespace conditions = models::dynamodb::conditions;
using conditions::ConditionalOperator;
using conditions::ConditionText;
using conditions::ExpectedAttribute;
using conditions::LegacyGuard;
using test_support::s_value;

value::Item stored() { return {{"pk", s_value("k")}, {"a", s_value("1")}}; }

// True when the check reports no failure. An error thrown while parsing is not turned into false
// but leaves this helper, so a malformed guard cannot pass for a failed condition.
bool passes(const WriteGuard& guard, const value::Item* item) {
    const auto substitutions =
        expression::Substitutions::of(guard.attributes.names, guard.attributes.values);
    return !ParsedGuard::parse(guard, substitutions).value.check(item).has_value();
}

// The same condition gives opposite results: with no item, pk is missing and the write may go on;
// the stored item has pk and fails. A default guard has no condition, so even an existing item
// passes.
TEST(WriteGuard, ExpressionOnPresentAndAbsentItems) {
    const WriteGuard guard{ConditionText{"attribute_not_exists(pk)"}, {}, false};
    const value::Item item = stored();
    EXPECT_TRUE(passes(guard, nullptr));
    EXPECT_FALSE(passes(guard, &item));
    EXPECT_TRUE(passes(WriteGuard{}, &item));
}

TEST(WriteGuard, ExpectedJoinedByTheConditionalOperator) {
    const value::Item item = stored();
    // Agrees with the stored item, whose a is "1".
    const ExpectedAttribute holds{"a", s_value("1"), std::nullopt, std::nullopt, std::nullopt};
    // Wants pk to be absent, which the stored item contradicts.
    const ExpectedAttribute fails{"pk", std::nullopt, false, std::nullopt, std::nullopt};
    // OR is tried with the failing entry first and last, so an evaluation that stops at the first
    // failure would show up. AND with no entries passes, as there is nothing to fail.
    const std::vector<std::tuple<ConditionalOperator, std::vector<ExpectedAttribute>, bool>> cases =
        {
            {ConditionalOperator::OR, {holds, fails}, true},
            {ConditionalOperator::OR, {fails, holds}, true},
            {ConditionalOperator::AND, {holds, fails}, false},
            {ConditionalOperator::AND, {holds, holds}, true},
            {ConditionalOperator::OR, {fails, fails}, false},
            {ConditionalOperator::AND, {}, true},
        };
    for (const auto& [op, entries, expected] : cases) {
        const WriteGuard guard{LegacyGuard{entries, op}, {}, false};
        EXPECT_EQ(passes(guard, &item), expected) << entries.size();
    }
}

TEST(WriteGuard, ReturnOldItemOnlyWhenOneExists) {
    const value::Item item = stored();
    const auto substitutions = expression::Substitutions::of({}, {});
    // The stored item has no attribute called "absent", so the condition fails with and without an
    // item and each check below reaches the failure branch.
    const WriteGuard guard{ConditionText{"attribute_exists(absent)"}, {}, true};
    const auto parsed = ParsedGuard::parse(guard, substitutions);
    const auto on_item = parsed.value.check(&item);
    ASSERT_TRUE(on_item.has_value());
    EXPECT_EQ(on_item->item, item);
    const auto on_nothing = parsed.value.check(nullptr);
    ASSERT_TRUE(on_nothing.has_value());
    // The failure itself is present while its item is not: a caller must test the outer optional
    // to learn whether the write may go on.
    EXPECT_FALSE(on_nothing->item.has_value());

    // The flag is copied into the ParsedGuard at parse time, so the changed guard has to be parsed
    // again to take effect.
    WriteGuard quiet = guard;
    quiet.return_old = false;
    const auto without = ParsedGuard::parse(quiet, substitutions).value.check(&item);
    ASSERT_TRUE(without.has_value());
    EXPECT_FALSE(without->item.has_value());
}

// The comparison lacks its right operand. The error must come from parse, before there is any item
// to check, and just the start of the message is pinned.
TEST(WriteGuard, SyntaxErrorAtParse) {
    const WriteGuard guard{ConditionText{"a = "}, {}, false};
    try {
        ParsedGuard::parse(guard, expression::Substitutions::of({}, {}));
        FAIL() << "parsed";
    } catch (const AwsError& error) {
        EXPECT_TRUE(error.message.starts_with("Invalid ConditionExpression: Syntax error"))
            << error.message;
    }
}

TEST(WriteGuard, ReferencesOfTheExpression) {
    const WriteGuard guard{
        ConditionText{"#a = :v"}, {{{"#a", "a"}}, {{":v", s_value("1")}}}, false};
    const auto substitutions =
        expression::Substitutions::of(guard.attributes.names, guard.attributes.values);
    const auto parsed = ParsedGuard::parse(guard, substitutions);
    // References are reported as the placeholders written in the text, with their # and :
    // prefixes, not as the names and values they stand for.
    EXPECT_EQ(parsed.references.names, std::set<std::string>{"#a"});
    EXPECT_EQ(parsed.references.values, std::set<std::string>{":v"});
    const value::Item item = stored();
    // With the placeholders resolved the condition reads a = "1", which the stored item meets.
    EXPECT_FALSE(parsed.value.check(&item).has_value());
}

}  // namespace guard_cases
}  // namespace quoravin::services::dynamodb::guards
