// The deepest texts the size limit allows, parsed, copied, described and destroyed on a thread made
// the way the HTTP server makes its connection threads (std::thread with default attributes), so
// the expression code fits the stack a request has.
#include <gtest/gtest.h>

#include <thread>

#include "services/dynamodb/expression/parser/condition.hpp"
#include "services/dynamodb/expression/parser/update.hpp"
#include "services/dynamodb/expression/projection.hpp"
#include "test_support/expression_outcome.hpp"

namespace quoravin::services::dynamodb::expression {
namespace depth_cases {

using parser::ExpressionKind;

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

struct Case {
    ExpressionKind kind;
    std::string text;
    std::string expected_start;  // the outcome starts with this
};

std::vector<Case> deepest_texts() {
    const std::string eof = "error: Invalid ConditionExpression: Syntax error; token: \"<EOF>\"";
    return {
        // 2046 parentheses around one comparison: 4096 bytes.
        {ExpressionKind::Condition, repeated("(", 2046) + "a=:v" + repeated(")", 2046),
         "[a] = {N:1}"},
        // 4092 open parentheses never closed.
        {ExpressionKind::Condition, repeated("(", 4092) + "a=:v", eof},
        // 1023 negations: a tree 1024 levels deep.
        {ExpressionKind::Condition, repeated("NOT ", 1023) + "a=:v", "Not(Not(Not("},
        {ExpressionKind::Condition, repeated("NOT(", 818) + "a=:v" + repeated(")", 818),
         "Not(Not(Not("},
        // Calls nested 2047 deep, never closed, and 1364 deep, closed.
        {ExpressionKind::Condition, "a=" + repeated("f(", 2047), eof},
        {ExpressionKind::Condition, "a=" + repeated("f(", 1364) + "b" + repeated(")", 1364),
         "error: Invalid ConditionExpression: Invalid function name; function: f"},
        // A left-deep chain of 454 conjunctions.
        {ExpressionKind::Condition, "a=:v" + repeated(" AND a=:v", 454), "And(And(And("},
        // Update operands nested as deep as the text allows.
        {ExpressionKind::Update,
         "SET a=" + repeated("if_not_exists(a,", 240) + ":v" + repeated(")", 240),
         "SET [a] = if_not_exists([a], if_not_exists("},
        {ExpressionKind::Update,
         "SET a=" + repeated("list_append(a,", 272) + ":l" + repeated(")", 272),
         "SET [a] = list_append([a], list_append("},
        // Paths of 2048 elements.
        {ExpressionKind::Projection, "a" + repeated(".a", 2047), "[a, a, a, "},
        {ExpressionKind::Projection, "a" + repeated("[0]", 1365), "[a, [0], [0], "},
    };
}

TEST(ExpressionDepth, DeepestTextsFitARequestThreadStack) {
    const Substitutions substitutions = test_support::substitutions(
        {}, {{":v", test_support::n_value("1")}, {":l", models::dynamodb::value::L{}}});
    std::vector<std::string> outcomes;
    const std::vector<Case> cases = deepest_texts();
    std::thread worker([&] {
        for (const auto& c : cases) {
            outcomes.push_back(test_support::outcome(c.kind, c.text, substitutions));
            try {
                if (c.kind == ExpressionKind::Update) {
                    auto parsed = parser::update(c.text, substitutions);
                    const ast::UpdateExpression copy = parsed.value;
                    (void)copy;
                } else if (c.kind == ExpressionKind::Projection) {
                    auto parsed = parser::projection(c.text, substitutions);
                    const ast::Projection copy = parsed.value;
                    models::dynamodb::value::Item item;
                    item.emplace("a", models::dynamodb::value::L{});
                    (void)projection::apply(copy, item);
                } else {
                    auto parsed = parser::condition(c.kind, c.text, substitutions);
                    const ast::Condition copy = parsed.value;
                    (void)copy.paths();
                }
            } catch (const AwsError&) {
            }
        }
    });
    worker.join();
    ASSERT_EQ(outcomes.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_LE(cases[i].text.size(), parser::maximum_text_size) << i;
        EXPECT_EQ(outcomes[i].substr(0, cases[i].expected_start.size()), cases[i].expected_start)
            << i;
    }
}

}  // namespace depth_cases
}  // namespace quoravin::services::dynamodb::expression
