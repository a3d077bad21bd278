// Key conditions: the accepted shapes against a key schema, every refusal with its message, and
// the sort ranges walked over string and number keys.
#include "services/dynamodb/expression/key_condition.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "services/dynamodb/expression/parser/condition.hpp"
#include "test_support/expression_outcome.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::dynamodb::expression {
namespace key_condition_cases {

namespace value = models::dynamodb::value;
namespace key = models::dynamodb::key;
using test_support::n_value;
using test_support::s_value;

// One set of values serves every text here. The texts use only some of them, which is fine because
// all_used() is not called. ":w" is "ab", which sorts between ":a" and ":b", and ":l" is a list, a
// type that cannot be a key.
Substitutions fixture_substitutions() {
    return test_support::substitutions({}, {{":v", s_value("p")},
                                            {":w", s_value("ab")},
                                            {":a", s_value("a")},
                                            {":b", s_value("b")},
                                            {":n", n_value("2")},
                                            {":l", value::L{}},
                                            {":two", n_value("2")},
                                            {":ten", n_value("10")}});
}

// The partition key is always a string; only the type of the sort key varies, with N for the
// numeric cases.
key::KeySchema schema(key::ScalarType sort_type = key::ScalarType::S) {
    return {{"pk", key::ScalarType::S}, key::KeyElement{"sk", sort_type}};
}

// Runs the real parser first, so an error thrown while parsing would show up in these tests too.
// The parsed tree dies on return, which is fine as KeyCondition holds key values and no pointers
// into the tree.
key_condition::KeyCondition resolved(std::string_view text, const key::KeySchema& keys) {
    const auto parsed =
        parser::condition(parser::ExpressionKind::KeyCondition, text, fixture_substitutions());
    return key_condition::key_condition_of(parsed.value, keys);
}

// Formats the message alone, so the cases below do not check the error code. A text that throws
// nothing gives "accepted".
std::string refusal(std::string_view text, const key::KeySchema& keys) {
    return test_support::outcome_line([&] { resolved(text, keys); },
                                      {.form = "{message}", .passed = "accepted"});
}

TEST(KeyCondition, Refusals) {
    const std::string one_per_key =
        "Invalid KeyConditionExpression: KeyConditionExpressions must only contain one condition "
        "per key";
    const std::string not_supported = "Query key condition not supported";
    const std::string schema_type =
        "One or more parameter values were invalid: Condition parameter type does not match "
        "schema type";
    // The second case has its literal on the left and its keys in reverse order, and both must
    // make no difference. Three conjuncts are refused by their count, "sk = :w" because no term
    // names pk, and "m.pk" because its path has two elements. In the type cases ":n" is a number
    // where the schema wants a string, and ":l" yields no key value at all.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"pk = :v AND sk > :w", "accepted"},
        {":w < sk AND pk = :v", "accepted"},
        {"pk = :v AND pk = :a", one_per_key},
        {"pk = :v AND sk = :a AND sk = :b", one_per_key},
        {"sk = :w", "Query condition missed key schema element: pk"},
        {"pk = :v OR sk = :w", "Invalid operator used in KeyConditionExpression: OR"},
        {"pk IN (:a)", "Invalid operator used in KeyConditionExpression: IN"},
        {"NOT (pk = :v)", "Invalid operator used in KeyConditionExpression: NOT"},
        {"pk <> :v", "Invalid operator used in KeyConditionExpression: <>"},
        {"pk < :v", not_supported},
        {"pk BETWEEN :a AND :b", not_supported},
        {"begins_with(pk, :a)", not_supported},
        {"pk = elsewhere", not_supported},
        {":a = :b", not_supported},
        {"m.pk = :v", not_supported},
        {"pk = :v AND sk BETWEEN elsewhere AND :w", not_supported},
        {"elsewhere = :a AND pk = :v", not_supported},
        {"pk = :n", schema_type},
        {"pk = :l", schema_type},
        {"pk = :v AND sk = :n", schema_type},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(refusal(text, schema()), expected) << text;
    // The same text shape passes the checks on names when the schema has a sort key; here "sk" is
    // just an attribute outside the schema.
    const key::KeySchema hash_only{{"pk", key::ScalarType::S}, std::nullopt};
    EXPECT_EQ(refusal("pk = :v AND sk = :a", hash_only), not_supported);
}

// The sort values among `values` that the bounds and the test accept, in order.
std::vector<value::KeyValue> selected(const key_condition::SortCondition& sort,
                                      const std::vector<value::KeyValue>& values) {
    std::vector<value::KeyValue> out;
    for (const auto& held : values) {
        // matches() applies the bounds itself, so range() is not called here.
        if (sort.matches(held)) out.push_back(held);
    }
    return out;
}

value::KeyValue s_key(std::string text) { return {value::S{std::move(text)}}; }

TEST(KeyCondition, SortRangesOverStrings) {
    // "ab" is longer than "a" but sorts before "b", so the three keys show byte order with a
    // prefix first.
    const std::vector<value::KeyValue> keys = {s_key("a"), s_key("ab"), s_key("b")};
    // The keys and literals overlap on purpose, so each operator meets a value equal to its bound:
    // "sk > :a" must drop "a", while "sk >= :w" must keep "ab". For begins_with, "b" lies inside
    // the range and is dropped by the prefix test alone.
    const std::vector<std::pair<std::string, std::vector<value::KeyValue>>> cases = {
        {"pk = :v AND begins_with(sk, :a)", {s_key("a"), s_key("ab")}},
        {"pk = :v AND sk BETWEEN :a AND :w", {s_key("a"), s_key("ab")}},
        {"pk = :v AND sk < :b", {s_key("a"), s_key("ab")}},
        {"pk = :v AND sk <= :w", {s_key("a"), s_key("ab")}},
        {"pk = :v AND sk > :a", {s_key("ab"), s_key("b")}},
        {"pk = :v AND sk >= :w", {s_key("ab"), s_key("b")}},
        {"pk = :v AND sk = :w", {s_key("ab")}},
    };
    for (const auto& [text, expected] : cases) {
        const auto condition = resolved(text, schema());
        // An ASSERT and not an EXPECT, because the lines below dereference the optional.
        ASSERT_TRUE(condition.sort.has_value()) << text;
        EXPECT_EQ(condition.partition, s_key("p"));
        EXPECT_EQ(selected(*condition.sort, keys), expected) << text;
    }
}

TEST(KeyCondition, BoundsOfEachOperator) {
    using key_condition::Excluded;
    using key_condition::Included;
    using key_condition::Unbounded;
    // n_value() gives an attribute value, while the bounds hold key values, so the number is taken
    // out and wrapped again.
    const auto two = value::KeyValue{std::get<value::N>(n_value("2"))};
    const auto ten = value::KeyValue{std::get<value::N>(n_value("10"))};
    // The pairs are compared as variants, so an Included where Excluded is expected fails even
    // with the same number inside. begins_with is left to the string test above.
    const std::vector<std::pair<std::string, std::pair<key_condition::Bound, key_condition::Bound>>>
        cases = {
            {"sk = :two", {Included{two}, Included{two}}},
            {"sk < :ten", {Unbounded{}, Excluded{ten}}},
            {"sk <= :ten", {Unbounded{}, Included{ten}}},
            {"sk > :two", {Excluded{two}, Unbounded{}}},
            {"sk >= :two", {Included{two}, Unbounded{}}},
            {"sk BETWEEN :two AND :ten", {Included{two}, Included{ten}}},
        };
    for (const auto& [text, expected] : cases) {
        // The partition test is added here because a condition on sk alone would be refused.
        const auto condition = resolved("pk = :v AND " + text, schema(key::ScalarType::N));
        EXPECT_EQ(condition.sort->range(), expected) << text;
    }
    // Numeric, not textual: 2 lies below 10.
    const auto below = resolved("pk = :v AND sk < :ten", schema(key::ScalarType::N));
    EXPECT_EQ(selected(*below.sort, {two, ten}), std::vector<value::KeyValue>{two});
}

}  // namespace key_condition_cases
}  // namespace quoravin::services::dynamodb::expression
