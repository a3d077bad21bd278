// The overlap and conflict pairs of updates and projections, in the order the pairs are tested.
#include <gtest/gtest.h>

#include "test_support/expression_outcome.hpp"

namespace quoravin::services::dynamodb::expression {
namespace overlap_cases {

using parser::ExpressionKind;
using test_support::outcome;

// `expected` holds either the described form of the parsed tree or the whole error message after
// "error: ", so one string comparison covers accepted and rejected texts.
struct Case {
    ExpressionKind kind;
    std::string text;
    std::string expected;
};

TEST(PathOverlap, PairsInListOrder) {
    // `:z` is a number set, used as the operand of the DELETE clauses; `:x` and `:y` are plain
    // numbers with different values, so an accepted row also shows which value went to which path.
    const Substitutions substitutions = test_support::substitutions(
        {}, {{":x", test_support::n_value("1")},
             {":y", test_support::n_value("2")},
             {":z", models::dynamodb::value::NS{{std::get<models::dynamodb::Number>(
                        models::dynamodb::Number::parse("3"))}}}});
    constexpr auto U = ExpressionKind::Update;
    constexpr auto P = ExpressionKind::Projection;
    const std::string overlap =
        "Two document paths overlap with each other; must remove or rewrite one of these paths; ";
    const std::string conflict =
        "Two document paths conflict with each other; must remove or rewrite one of these paths; ";
    // The last two rows pin the order of the pairs. In "b, a[0], a.x, b" the pairs of the first b
    // come before the conflict of a[0] with a.x, so the overlap of b with the last b is reported.
    // In "a[0], a.x, b, b" the conflict is pair (0, 1) and wins over the later overlap. The rows
    // with a[1] and a[2], or a.b and a.c, show that siblings of one kind are accepted.
    const std::vector<Case> cases = {
        {U, "SET a = :x REMOVE a",
         "error: Invalid UpdateExpression: " + overlap + "path one: [a], path two: [a]"},
        {U, "SET a.b = :x, a = :y",
         "error: Invalid UpdateExpression: " + overlap + "path one: [a, b], path two: [a]"},
        {U, "SET a[0] = :x REMOVE a.b",
         "error: Invalid UpdateExpression: " + conflict + "path one: [a, [0]], path two: [a, b]"},
        {U, "SET a[1] = :x REMOVE a[2]", "SET [a, [1]] = {N:1}; REMOVE [a, [2]]"},
        {U, "SET a.b = :x, a.c = :y", "SET [a, b] = {N:1}, [a, c] = {N:2}"},
        {U, "SET a = :x ADD b :y DELETE c :z",
         "SET [a] = {N:1}; ADD [b] {N:2}; DELETE [c] {NS:[3]}"},
        {U, "DELETE c :z ADD c :x",
         "error: Invalid UpdateExpression: " + overlap + "path one: [c], path two: [c]"},
        {U, "REMOVE a.b[1].c, a.b[1]",
         "error: Invalid UpdateExpression: " + overlap +
             "path one: [a, b, [1], c], path two: [a, b, [1]]"},
        {P, "a.b, a",
         "error: Invalid ProjectionExpression: " + overlap + "path one: [a, b], path two: [a]"},
        {P, "a, b, a",
         "error: Invalid ProjectionExpression: " + overlap + "path one: [a], path two: [a]"},
        {P, "b, a[0], a.x, b",
         "error: Invalid ProjectionExpression: " + overlap + "path one: [b], path two: [b]"},
        {P, "a[0], a.x, b, b",
         "error: Invalid ProjectionExpression: " + conflict +
             "path one: [a, [0]], path two: [a, x]"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the streamed text tells which row
    // failed.
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.kind, c.text, substitutions), c.expected) << "text: " << c.text;
    }
}

}  // namespace overlap_cases
}  // namespace quoravin::services::dynamodb::expression
