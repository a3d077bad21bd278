// The update grammar: sections in any order and case, the operand checks and the overlap rules.
#include "services/dynamodb/expression/parser/update.hpp"

#include <gtest/gtest.h>

#include "test_support/expression_outcome.hpp"

namespace quoravin::services::dynamodb::expression::parser {
namespace update_cases {

using test_support::outcome;

struct Case {
    std::string text;
    std::string expected;
};

TEST(UpdateParser, GoldenTable) {
    const Substitutions substitutions = test_support::substitutions(
        {{"#n", "Name"}}, {{":v", test_support::n_value("1")},
                           {":w", test_support::n_value("2")},
                           {":s", test_support::s_value("x")},
                           {":l", models::dynamodb::value::L{}},
                           {":ss", models::dynamodb::value::SS{{"a"}}},
                           {":x", models::dynamodb::value::Bool{true}}});
    const std::string prefix = "error: Invalid UpdateExpression: ";
    const std::vector<Case> cases = {
        {"SET a = :v REMOVE b ADD c :v DELETE d :ss",
         "SET [a] = {N:1}; REMOVE [b]; ADD [c] {N:1}; DELETE [d] {SS:[a]}"},
        {"delete d :ss add c :ss remove b set a = :v",
         "SET [a] = {N:1}; REMOVE [b]; ADD [c] {SS:[a]}; DELETE [d] {SS:[a]}"},
        {"set a = :v, #n = :w remove b, c[2]",
         "SET [a] = {N:1}, [Name] = {N:2}; REMOVE [b], [c, [2]]"},
        {"SET a = :v SET b = :w",
         prefix + "The \"SET\" section can only be used once in an update expression;"},
        {"REMOVE a remove b",
         prefix + "The \"REMOVE\" section can only be used once in an update expression;"},
        {"SET a = :v, REMOVE b", prefix + "Syntax error; token: \"REMOVE\", near: \", REMOVE b\""},
        {"SET a = :s + :v",
         prefix + "Incorrect operand type for operator or function; operator or function: +, "
                  "operand type: S"},
        {"SET a = :v - :x",
         prefix + "Incorrect operand type for operator or function; operator or function: -, "
                  "operand type: BOOL"},
        {"SET a = :s", "SET [a] = {S:x}"},
        {"SET a = b + :v", "SET [a] = [b] + {N:1}"},
        {"SET a = if_not_exists(a, :v) - :w", "SET [a] = if_not_exists([a], {N:1}) - {N:2}"},
        {"SET a = list_append(:l, b)", "SET [a] = list_append({L:[]}, [b])"},
        {"SET a = list_append(b, :v)",
         prefix + "Incorrect operand type for operator or function; operator or function: "
                  "list_append, operand type: N"},
        {"SET a = list_append(b)",
         prefix + "Incorrect number of operands for operator or function; operator or function: "
                  "list_append, number of operands: 1"},
        {"SET a = if_not_exists(:v, :w)",
         prefix + "Operator or function requires a document path; operator or function: "
                  "if_not_exists"},
        {"SET a = size(b)",
         prefix + "The function is not allowed to be used this way in an expression; function: "
                  "size"},
        {"SET a = attribute_exists(b)",
         prefix + "The function is not allowed to be used this way in an expression; function: "
                  "attribute_exists"},
        {"ADD a :s",
         prefix + "Incorrect operand type for operator or function; operator: ADD, operand type: "
                  "STRING, typeSet: ALLOWED_FOR_ADD_OPERAND"},
        {"DELETE a :v",
         prefix + "Incorrect operand type for operator or function; operator: DELETE, operand "
                  "type: NUMBER, typeSet: ALLOWED_FOR_DELETE_OPERAND"},
        {"ADD a :zz",
         prefix + "An expression attribute value used in expression is not defined; attribute "
                  "value: :zz"},
        {"ADD a b", prefix + "Syntax error; token: \"b\", near: \"a b\""},
        {"SET a = :v,", prefix + "Syntax error; token: \"<EOF>\", near: \",\""},
        {"SET a :v", prefix + "Syntax error; token: \":v\", near: \"a :v\""},
        {"a = :v", prefix + "Syntax error; token: \"a\", near: \"a =\""},
        {"SET a = :v b = :w", prefix + "Syntax error; token: \"b\", near: \":v b =\""},
        {"REMOVE a, a.b",
         prefix + "Two document paths overlap with each other; must remove or rewrite one of "
                  "these paths; path one: [a], path two: [a, b]"},
        // A recorded problem comes before the overlap check.
        {"SET a = :s + :v REMOVE a",
         prefix + "Incorrect operand type for operator or function; operator or function: +, "
                  "operand type: S"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(ExpressionKind::Update, c.text, substitutions), c.expected)
            << "text: " << c.text;
    }
}

TEST(UpdateParser, TouchedNamesAreSortedAndUnique) {
    const Substitutions substitutions = test_support::substitutions(
        {}, {{":v", test_support::n_value("1")}, {":w", test_support::n_value("2")}});
    const auto parsed = update("SET b = :v, a.x = :w REMOVE a.y, c", substitutions);
    EXPECT_EQ(parsed.value.touched(), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace update_cases
}  // namespace quoravin::services::dynamodb::expression::parser
