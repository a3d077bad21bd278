// The syntax tree's queries: the list and value forms used in messages, the paths a condition
// reads, deep copies, and literals shared with the request instead of copied.
#include <gtest/gtest.h>

#include "services/dynamodb/expression/parser/condition.hpp"
#include "test_support/expression_outcome.hpp"

namespace quoravin::services::dynamodb::expression::ast {
namespace ast_cases {

namespace value = models::dynamodb::value;
using test_support::n_value;
using test_support::s_value;

// Several rows give their members out of order to pin the sorting: the number set puts 9 before
// 10, which text order would reverse. The number -1.50 loses its trailing zero.
TEST(ExpressionTree, RenderedValues) {
    const std::vector<std::pair<AttributeValue, std::string>> cases = {
        {n_value("5"), "{N:5}"},
        {n_value("-1.50"), "{N:-1.5}"},
        {s_value("x y"), "{S:x y}"},
        {value::B{"abc"}, "{B:YWJj}"},
        {value::Bool{false}, "{BOOL:false}"},
        {value::Null{}, "{NULL:true}"},
        {value::L{}, "{L:[]}"},
        {value::L{{s_value("x"), n_value("1")}}, "{L:[{S:x}, {N:1}]}"},
        {value::M{}, "{M:{}}"},
        {value::M{{{"b", n_value("2")}, {"a", s_value("x")}}}, "{M:{a={S:x}, b={N:2}}}"},
        {value::SS{{"b", "a"}}, "{SS:[a, b]}"},
        {value::NS{{std::get<models::dynamodb::Number>(models::dynamodb::Number::parse("10")),
                    std::get<models::dynamodb::Number>(models::dynamodb::Number::parse("9"))}},
         "{NS:[9, 10]}"},
        {value::BS{{"abc", "a"}}, "{BS:[YQ==, YWJj]}"},
    };
    for (const auto& [attribute, expected] : cases) EXPECT_EQ(rendered(attribute), expected);
}

TEST(ExpressionTree, ListedPaths) {
    // Mixes names and indexes so that the listing has to show index brackets within the outer
    // pair.
    const Path path{{Name{"a"}, Index{0}, Index{1}, Name{"b"}}};
    EXPECT_EQ(path.listed(), "[a, [0], [1], b]");
    EXPECT_EQ(path.top(), "a");
    EXPECT_EQ(Path::attribute("a.b").listed(), "[a.b]");
}

// The pointers lead into `parsed`, so the paths are turned into strings before it goes out of
// scope.
std::vector<std::string> paths_read(std::string_view text, const expression::Substitutions& subs) {
    const auto parsed = parser::condition(parser::ExpressionKind::Condition, text, subs);
    std::vector<std::string> out;
    for (const Path* path : parsed.value.paths()) out.push_back(path->listed());
    return out;
}

TEST(ExpressionTree, PathsAConditionReads) {
    const auto subs = test_support::substitutions(
        {}, {{":n", n_value("1")}, {":w", n_value("2")}, {":t", s_value("S")}});
    EXPECT_EQ(paths_read("size(a) > :n AND attribute_type(b.c, :t)", subs),
              (std::vector<std::string>{"[a]", "[b, c]"}));
    // Comparing two literals reads no attribute, so the list is empty.
    EXPECT_EQ(paths_read(":n = :w", subs), std::vector<std::string>{});
    // Covers NOT, OR, BETWEEN, IN and a nested size in one text. The repeated a must appear twice,
    // and r must be found although it stands inside size.
    EXPECT_EQ(
        paths_read("NOT (x BETWEEN y AND :n OR z IN (:n, a, a)) AND contains(q, size(r))", subs),
        (std::vector<std::string>{"[x]", "[y]", "[z]", "[a]", "[a]", "[q]", "[r]"}));
}

TEST(ExpressionTree, CopiesAreDeepAndLiteralsShared) {
    std::string big(400 * 1024, 'x');
    const auto subs = test_support::substitutions({}, {{":v", s_value(big)}});
    auto parsed =
        parser::condition(parser::ExpressionKind::Condition, "NOT (a = :v OR b = :v)", subs);
    // Bound by reference on purpose: a copied pointer would raise every count below by one.
    const Value& shared = subs.values.at(":v");
    // The request's value, its two uses and nothing else hold the one copy.
    EXPECT_EQ(shared.use_count(), 3);

    // The copy duplicates the tree's nodes but takes only two more handles to the 400 KiB value,
    // so the count goes from 3 to 5.
    Condition copy = parsed.value;
    EXPECT_EQ(shared.use_count(), 5);
    // Overwriting the original releases its two handles, bringing the count back to 3. The copy
    // still prints its whole tree, which it could not do if the two trees shared child nodes.
    parsed.value =
        Condition{Compare{Operand{Path::attribute("z")}, Comparator::Equal, Operand{null_value()}}};
    EXPECT_EQ(described(copy), "Not(Or([a] = {S:" + big + "}, [b] = {S:" + big + "}))");
    EXPECT_EQ(shared.use_count(), 3);
}

}  // namespace ast_cases
}  // namespace quoravin::services::dynamodb::expression::ast
