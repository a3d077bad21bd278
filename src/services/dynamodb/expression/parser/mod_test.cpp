// The parser frame: blank and oversized texts, characters that start no token, and the token and
// near text of syntax errors.
#include <gtest/gtest.h>

#include "services/dynamodb/expression/lexer.hpp"
#include "test_support/expression_outcome.hpp"

namespace quoravin::services::dynamodb::expression::parser {
namespace frame_cases {

using test_support::outcome;

Substitutions fixture() {
    return test_support::substitutions(
        {}, {{":v", test_support::n_value("1")}, {":w", test_support::n_value("2")}});
}

struct Case {
    std::string text;
    std::string expected;
};

TEST(ExpressionFrame, ChecksAndSyntaxErrorsOfConditionTexts) {
    const std::string padded = "a = :v" + std::string(4096 - 6, ' ');
    const std::vector<Case> cases = {
        {"", "error: Invalid ConditionExpression: The expression can not be empty;"},
        {" \t\r\n ", "error: Invalid ConditionExpression: The expression can not be empty;"},
        // U+3000 and U+00A0 are White_Space too, though the lexer would refuse them.
        {"\xE3\x80\x80\xC2\xA0",
         "error: Invalid ConditionExpression: The expression can not be empty;"},
        {padded, "[a] = {N:1}"},
        {padded + " ",
         "error: Invalid ConditionExpression: Expression size has exceeded the maximum allowed "
         "size; expression size: 4097"},
        {std::string(4097, ' '),
         "error: Invalid ConditionExpression: The expression can not be empty;"},
        {"\va = :v",
         "error: Invalid ConditionExpression: Syntax error; token: \"\v\", near: \"\v\""},
        {"a != :v",
         "error: Invalid ConditionExpression: Syntax error; token: \"!\", near: \"a !\""},
        {"a = #", "error: Invalid ConditionExpression: Syntax error; token: \"#\", near: \"= #\""},
        {"a = :", "error: Invalid ConditionExpression: Syntax error; token: \":\", near: \"= :\""},
        {"a = ",
         "error: Invalid ConditionExpression: Syntax error; token: \"<EOF>\", near: \"= \""},
        {"!a", "error: Invalid ConditionExpression: Syntax error; token: \"!\", near: \"!\""},
        {"a = \xC3\xA9",
         "error: Invalid ConditionExpression: Syntax error; token: \"\xC3\xA9\", near: \"= "
         "\xC3\xA9\""},
        {"a = \xF0\x9F\x98\x80 b",
         "error: Invalid ConditionExpression: Syntax error; token: \"\xF0\x9F\x98\x80\", near: \"= "
         "\xF0\x9F\x98\x80\""},
        {"a = :v and b = :w", "And([a] = {N:1}, [b] = {N:2})"},
        {"a = :v)",
         "error: Invalid ConditionExpression: Syntax error; token: \")\", near: \":v)\""},
        {"(a = :v",
         "error: Invalid ConditionExpression: Syntax error; token: \"<EOF>\", near: \":v\""},
        {"a = :v b = :w",
         "error: Invalid ConditionExpression: Syntax error; token: \"b\", near: \":v b =\""},
        {"a AND b",
         "error: Invalid ConditionExpression: Syntax error; token: \"AND\", near: \"a AND b\""},
        {"a", "error: Invalid ConditionExpression: Syntax error; token: \"<EOF>\", near: \"a\""},
        {"a<<:v", "error: Invalid ConditionExpression: Syntax error; token: \"<\", near: \"<<:v\""},
        {"a =< :v",
         "error: Invalid ConditionExpression: Syntax error; token: \"<\", near: \"=< :v\""},
    };
    const Substitutions substitutions = fixture();
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(ExpressionKind::Condition, c.text, substitutions), c.expected)
            << "text: " << c.text;
    }
}

TEST(ExpressionFrame, MessagesNameTheMemberThatHeldTheText) {
    const Substitutions substitutions = fixture();
    const std::vector<std::pair<ExpressionKind, std::string>> cases = {
        {ExpressionKind::Condition, "Invalid ConditionExpression: "},
        {ExpressionKind::Filter, "Invalid FilterExpression: "},
        {ExpressionKind::KeyCondition, "Invalid KeyConditionExpression: "},
        {ExpressionKind::Update, "Invalid UpdateExpression: "},
        {ExpressionKind::Projection, "Invalid ProjectionExpression: "},
    };
    for (const auto& [kind, prefix] : cases) {
        EXPECT_EQ(outcome(kind, " ", substitutions),
                  "error: " + prefix + "The expression can not be empty;");
    }
}

TEST(ExpressionLexer, TokensAreSpansOfTheLongestRuns) {
    const std::string text = "12ab #x_1:v<>>=<=< [7] _z";
    const lexer::Lexed lexed = lexer::tokens(text);
    ASSERT_FALSE(lexed.failed);
    std::vector<std::string> seen;
    for (const auto& token : lexed.tokens) {
        seen.push_back(std::to_string(static_cast<int>(token.kind)) + ":" +
                       std::string(token.text(text)));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"3:12", "0:ab", "1:#x_1", "2::v", "4:<>", "4:>=",
                                              "4:<=", "4:<", "4:[", "3:7", "4:]", "0:_z", "5:"}));
}

}  // namespace frame_cases
}  // namespace quoravin::services::dynamodb::expression::parser
