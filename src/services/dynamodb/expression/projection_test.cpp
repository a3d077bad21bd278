// Projections: parsing, and cutting items down to the projected paths.
#include "services/dynamodb/expression/projection.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support/expression_outcome.hpp"

namespace quoravin::services::dynamodb::expression {
namespace projection_cases {

namespace value = models::dynamodb::value;
using test_support::n_value;
using test_support::s_value;

// nlohmann objects sort their keys by default, so the dump can be compared with a literal whatever
// order the item iterates in.
std::string json_of(const value::Item& item) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, attribute] : item) out[name] = attribute.to_json();
    return out.dump();
}

// {a: 1, b: {c: 2, e: 3}, d: [4, 5], s: "t", x.y: 6, l: [{p: 7, q: 8}, 9, {p: 10}]}
value::Item fixture_item() {
    value::Item item;
    item.emplace("a", n_value("1"));
    item.emplace("b", value::M{{{"c", n_value("2")}, {"e", n_value("3")}}});
    item.emplace("d", value::L{{n_value("4"), n_value("5")}});
    item.emplace("s", s_value("t"));
    // One attribute whose name holds a dot. Written plainly, x.y would mean member y of x, so the
    // table reaches it through the placeholder #n.
    item.emplace("x.y", n_value("6"));
    // Element 1 is a number between two maps, so a member step through it finds nothing while its
    // neighbours still match.
    item.emplace("l", value::L{{value::M{{{"p", n_value("7")}, {"q", n_value("8")}}}, n_value("9"),
                                value::M{{{"p", n_value("10")}}}}});
    return item;
}

struct Case {
    std::string text;
    std::string expected;
};

TEST(Projection, AppliedToAnItem) {
    const Substitutions substitutions = test_support::substitutions({{"#n", "x.y"}}, {});
    const value::Item item = fixture_item();
    // The cases from d[5] to b.z each miss in another way (index past the end, step into a string,
    // index on a map, absent member) and must leave no empty container behind. In the l case the
    // elements are visited as 0, 1, 2: element 0 keeps q, element 1 is dropped, element 2 keeps p,
    // and the result is renumbered to two elements.
    const std::vector<Case> cases = {
        {"a, b.c, d[1]", R"({"a":{"N":"1"},"b":{"M":{"c":{"N":"2"}}},"d":{"L":[{"N":"5"}]}})"},
        {"d[5]", "{}"},
        {"s.c", "{}"},
        {"b[0]", "{}"},
        {"b.z", "{}"},
        {"nothing, a", R"({"a":{"N":"1"}})"},
        {"b.c, b.e", R"({"b":{"M":{"c":{"N":"2"},"e":{"N":"3"}}}})"},
        {"d[1], d[0]", R"({"d":{"L":[{"N":"4"},{"N":"5"}]}})"},
        {"l[2].p, l[0].q, l[1].p", R"({"l":{"L":[{"M":{"q":{"N":"8"}}},{"M":{"p":{"N":"10"}}}]}})"},
        {"#n", R"({"x.y":{"N":"6"}})"},
    };
    for (const auto& c : cases) {
        // Parsing happens outside any error capture, so a text that fails to parse fails the test
        // by its exception.
        const auto parsed = parser::projection(c.text, substitutions);
        EXPECT_EQ(json_of(projection::apply(parsed.value, item)), c.expected) << c.text;
    }
}

TEST(Projection, ShorterPathKeepsTheWholeValue) {
    // Paths that overlap come only from outside the parser (legacy lists, other callers).
    ast::Projection projection;
    // The longer path goes in first, so the tree already holds child c under b when the path b
    // arrives and must clear it. Otherwise e would be missing from the result. The projection is
    // built by hand because the parser refuses overlapping paths.
    projection.paths.push_back(ast::Path{{ast::Name{"b"}, ast::Name{"c"}}});
    projection.paths.push_back(ast::Path::attribute("b"));
    EXPECT_EQ(json_of(projection::apply(projection, fixture_item())),
              R"({"b":{"M":{"c":{"N":"2"},"e":{"N":"3"}}}})");
}

TEST(Projection, ParseErrors) {
    const Substitutions substitutions = test_support::substitutions({}, {});
    // The last case is a valid text: its outcome is the list of parsed paths, which shows how
    // names and indexes are split into elements.
    const std::vector<Case> cases = {
        {"a,", "error: Invalid ProjectionExpression: Syntax error; token: \"<EOF>\", near: \",\""},
        {"a b", "error: Invalid ProjectionExpression: Syntax error; token: \"b\", near: \"a b\""},
        {"a, a",
         "error: Invalid ProjectionExpression: Two document paths overlap with each other; must "
         "remove or rewrite one of these paths; path one: [a], path two: [a]"},
        {"Size, a",
         "error: Invalid ProjectionExpression: Attribute name is a reserved keyword; reserved "
         "keyword: Size"},
        {"a, b.c[2]", "[a], [b, c, [2]]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test_support::outcome(parser::ExpressionKind::Projection, c.text, substitutions),
                  c.expected)
            << c.text;
    }
}

}  // namespace projection_cases
}  // namespace quoravin::services::dynamodb::expression
