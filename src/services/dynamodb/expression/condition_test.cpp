// Condition evaluation: parsed conditions tested against one item, the edge cases of types,
// absent attributes, numbers, sets, sizes and the functions.
#include "services/dynamodb/expression/condition.hpp"

#include <gtest/gtest.h>

#include "services/dynamodb/expression/parser/condition.hpp"
#include "test_support/expression_outcome.hpp"

namespace quoravin::services::dynamodb::expression {
namespace condition_cases {

namespace value = models::dynamodb::value;
using test_support::n_value;
using test_support::s_value;

// Each attribute has a one-purpose shape that the table rows depend on, so changing a value here
// can flip expected results far below.
value::Item fixture_item() {
    value::Item item;
    item.emplace("s", s_value("abc"));
    item.emplace("u", s_value("h\xC3\xA9llo"));  // five characters, six bytes
    item.emplace("n", n_value("1"));
    item.emplace("b", value::B{"\x01\x02\x03"});
    item.emplace("l", value::L{{n_value("1"), n_value("2")}});
    // A list whose single element is a map, for the row where contains must match a whole nested
    // value against :m.
    item.emplace("lm", value::L{{value::M{{{"k", s_value("v")}}}}});
    item.emplace("ss", value::SS{{"x", "y"}});
    // NS stores bare numbers rather than attribute values, so the number is taken out of the N. It
    // is written 10 here and 1E1 in :ten, which makes the contains row depend on numeric equality.
    item.emplace("ns", value::NS{{std::get<value::N>(n_value("10")).value}});
    item.emplace("nset", value::NS{{std::get<value::N>(n_value("5")).value}});
    // The list under a.b has three elements, so a.b[2] is the last valid index and a.b[3] the
    // first one past the end.
    item.emplace("a", value::M{{{"b", value::L{{n_value("0"), n_value("1"), n_value("2")}}}}});
    return item;
}

Substitutions fixture_substitutions() {
    // The first three entries spell the number 1 in different ways. Likewise :l21 and :yx reverse
    // the order of l and ss, which must matter for the list but not for the set.
    return test_support::substitutions({}, {{":one", n_value("1")},
                                            {":onep", n_value("1.0")},
                                            {":onee", n_value("10E-1")},
                                            {":two", n_value("2")},
                                            {":ten", n_value("1E1")},
                                            {":abc", s_value("abc")},
                                            {":ab", s_value("ab")},
                                            {":empty", s_value("")},
                                            {":five", n_value("5")},
                                            {":three", n_value("3")},
                                            {":N", s_value("N")},
                                            {":NS", s_value("NS")},
                                            {":b12", value::B{"\x01\x02"}},
                                            {":l12", value::L{{n_value("1"), n_value("2")}}},
                                            {":l21", value::L{{n_value("2"), n_value("1")}}},
                                            {":yx", value::SS{{"y", "x"}}},
                                            {":m", value::M{{{"k", s_value("v")}}}}});
}

// One row of the table: the condition text and the result it must give on the fixture item.
struct Case {
    std::string text;
    bool expected;
};

// Runs text through the real parser and then the evaluator, so a row can fail because of either
// one.
TEST(ConditionEvaluation, TruthTable) {
    const auto substitutions = fixture_substitutions();
    const value::Item item = fixture_item();
    // Rows come in contrasting groups. For the absent attribute, both < and >= are expected false,
    // which shows that an order test is not simply the negation of its opposite. In the last row n
    // is 1 and s is "abc", so the left side is false, the negated right side is false too, and the
    // OR fails.
    const std::vector<Case> cases = {
        // An absent attribute makes only "<>" true.
        {"absent <> :one", true},
        {"absent = :one", false},
        {"absent < :one", false},
        {"absent >= :one", false},
        {"absent BETWEEN :one AND :two", false},
        {"absent IN (:one, :two)", false},
        // Mixed types are unequal and unordered.
        {"s < :one", false},
        {"s >= :one", false},
        {"s <> :one", true},
        {"s BETWEEN :one AND :two", false},
        // One number, three spellings.
        {"n = :onep", true},
        {"n = :onee", true},
        {"n < :onep", false},
        {"n > :onee", false},
        {"n BETWEEN :onee AND :onep", true},
        {"n IN (:two, :onee)", true},
        // Lists by position, sets as sets.
        {"l = :l12", true},
        {"l = :l21", false},
        {"ss = :yx", true},
        // size: characters of S, bytes of B, members; absent for N.
        {"size(u) = :five", true},
        {"size(b) = :three", true},
        {"size(l) = :two", true},
        {"size(n) = :one", false},
        {"size(n) <> :one", true},
        // attribute_type.
        {"attribute_type(absent, :N)", false},
        {"attribute_type(ns, :N)", false},
        {"attribute_type(ns, :NS)", true},
        {"attribute_type(n, :N)", true},
        // begins_with.
        {"begins_with(s, :ab)", true},
        {"begins_with(s, :empty)", true},
        {"begins_with(n, :abc)", false},
        {"begins_with(s, :b12)", false},
        {"begins_with(b, :b12)", true},
        // contains.
        {"contains(s, :empty)", true},
        {"contains(s, :ab)", true},
        {"contains(lm, :m)", true},
        {"contains(l, :two)", true},
        {"contains(ns, :ten)", true},
        {"contains(ss, :abc)", false},
        {"contains(n, :one)", false},
        // Paths.
        {"attribute_exists(a.b[2])", true},
        {"attribute_exists(a.b[3])", false},
        {"attribute_exists(a[0])", false},
        {"attribute_not_exists(a.c)", true},
        // Connectives.
        {"NOT n = :two", true},
        {"n = :one AND s = :abc", true},
        {"n = :two OR s = :abc", true},
        {"n = :two OR NOT (s = :abc)", false},
    };
    for (const auto& c : cases) {
        const auto parsed =
            parser::condition(parser::ExpressionKind::Condition, c.text, substitutions);
        // EXPECT lets the remaining rows run after a mismatch, and the streamed text tells which
        // row failed.
        EXPECT_EQ(parsed.value.matches(item), c.expected) << c.text;
    }
}

// With no attributes at all the existence test is false, and the negation must turn that into true
// rather than carry the absence upwards.
TEST(ConditionEvaluation, NotExistsOnAnEmptyItem) {
    const auto parsed = parser::condition(parser::ExpressionKind::Condition,
                                          "NOT attribute_exists(x)", fixture_substitutions());
    EXPECT_TRUE(parsed.value.matches(value::Item{}));
}

// Checks both storage modes of Resolved: a computed size that it holds itself and a path value
// that it only points to.
TEST(ConditionEvaluation, SizeBorrowsNothingFromTheItem) {
    const value::Item item = fixture_item();
    // The operands are built by hand because resolve is called directly, without a parser or
    // substitutions.
    const ast::Operand sized{ast::Size{ast::Path::attribute("u")}};
    // The result is kept in a variable because get() points into it for a size; reading through a
    // temporary after its statement would dangle.
    const auto resolved = condition::resolve(item, sized);
    // ASSERT rather than EXPECT, since the next check dereferences the pointer.
    ASSERT_NE(resolved.get(), nullptr);
    EXPECT_EQ(*resolved.get(), n_value("5"));
    const ast::Operand path{ast::Path::attribute("s")};
    // Compares addresses, not values, so a copy of the attribute would fail. The pointer outlives
    // the temporary Resolved because the item owns the value.
    EXPECT_EQ(condition::resolve(item, path).get(), &item.at("s"));
}

}  // namespace condition_cases
}  // namespace quoravin::services::dynamodb::expression
