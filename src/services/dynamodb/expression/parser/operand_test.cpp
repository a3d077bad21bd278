// Names, paths, placeholders and calls as the condition grammar meets them.
#include <gtest/gtest.h>

#include "test_support/expression_outcome.hpp"

namespace quoravin::services::dynamodb::expression::parser {
namespace operand_cases {

using test_support::outcome;

struct Case {
    ExpressionKind kind;
    std::string text;
    std::string expected;
};

TEST(ExpressionOperands, NamesPathsPlaceholdersAndCalls) {
    const Substitutions substitutions = test_support::substitutions(
        {{"#n", "Name"}, {"#d", "x.y"}},
        {{":v", test_support::n_value("1")}, {":s", test_support::s_value("x")}});
    constexpr auto C = ExpressionKind::Condition;
    constexpr auto K = ExpressionKind::KeyCondition;
    const std::string prefix = "error: Invalid ConditionExpression: ";
    const std::vector<Case> cases = {
        {C, "Name = :v", prefix + "Attribute name is a reserved keyword; reserved keyword: Name"},
        {C, "nAmE = :v", prefix + "Attribute name is a reserved keyword; reserved keyword: nAmE"},
        {C, "#n = :v", "[Name] = {N:1}"},
        {C, "#d = :v", "[x.y] = {N:1}"},
        {C, "between = :v", prefix + "Syntax error; token: \"between\", near: \"between =\""},
        {C, "a.#x = :v",
         prefix + "An expression attribute name used in the document path is not defined; "
                  "attribute name: #x"},
        {C, "a.#x = :v)", prefix + "Syntax error; token: \")\", near: \":v)\""},
        {C, "a = :zz",
         prefix + "An expression attribute value used in expression is not defined; attribute "
                  "value: :zz"},
        {C, "a[18446744073709551616] = :v",
         prefix +
             "Syntax error; token: \"18446744073709551616\", near: \"[18446744073709551616]\""},
        {C, "a[18446744073709551615] = :v", "[a, [18446744073709551615]] = {N:1}"},
        {C, "a[007].b = :v", "[a, [7], b] = {N:1}"},
        {C, "a[1.5] = :v", prefix + "Syntax error; token: \".\", near: \"1.5\""},
        {C, "a[x] = :v", prefix + "Syntax error; token: \"x\", near: \"[x]\""},
        {C, "a.1 = :v", prefix + "Syntax error; token: \"1\", near: \".1 =\""},
        {C, "size(a, b) > :v",
         prefix + "Incorrect number of operands for operator or function; operator or function: "
                  "size, number of operands: 2"},
        {C, "size(:v) > :v",
         prefix + "Operator or function requires a document path; operator or function: size"},
        {C, "SIZE(a) > :v", prefix + "Invalid function name; function: SIZE"},
        {C, "size(a.b[1]) > :v", "size([a, b, [1]]) > {N:1}"},
        {C, "contains(a, size(b))", "contains([a], size([b]))"},
        {C, "f()", prefix + "Syntax error; token: \")\", near: \"()\""},
        {C, "size(a = :v", prefix + "Syntax error; token: \"=\", near: \"a = :v\""},
        // The first recorded problem wins: the reserved word comes before the undefined value.
        {C, "Name = :zz", prefix + "Attribute name is a reserved keyword; reserved keyword: Name"},
        {K, "size(a) = :v",
         "error: Invalid KeyConditionExpression: The function is not allowed to be used this way "
         "in an expression; function: size"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.kind, c.text, substitutions), c.expected) << "text: " << c.text;
    }
}

}  // namespace operand_cases
}  // namespace quoravin::services::dynamodb::expression::parser
