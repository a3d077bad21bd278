// The condition grammar: precedence and grouping, BETWEEN, IN, functions and the literal checks.
#include <gtest/gtest.h>

#include "test_support/expression_outcome.hpp"

namespace quoravin::services::dynamodb::expression::parser {
namespace condition_cases {

using test_support::outcome;

// One row of the table: `text` is parsed with the grammar of `kind`, and `expected` is the
// described tree or "error: " followed by the full message.
struct Case {
    ExpressionKind kind;
    std::string text;
    std::string expected;
};

// Builds an IN condition with `count` operands, all `:v`: a count of 3 gives `a IN (:v, :v, :v)`.
// The first operand is written before the loop, so `count` has to be at least 1 for the text to
// match it.
std::string candidates(std::size_t count) {
    std::string text = "a IN (:v";
    for (std::size_t i = 1; i < count; ++i) text += ", :v";
    return text + ")";
}

// The described form of the text built by `candidates` for the same count. The two must change
// together, since the rows for 1 and 100 operands compare one with the other.
std::string rendered_candidates(std::size_t count) {
    std::string text = "[a] IN ({N:1}";
    for (std::size_t i = 1; i < count; ++i) text += ", {N:1}";
    return text + ")";
}

// Runs whole texts through `outcome` and compares the rendered result, so grouping shows up as
// nested And, Or and Not. An error row also fixes which error wins when a text could give several,
// and the exact token and near text of a syntax error.
TEST(ConditionParser, GoldenTable) {
    // The values are chosen by type and order. `:lo` is below `:hi`, so swapping them breaks the
    // BETWEEN bounds. `:t` and `:ty` are both strings, but only the second spells a type name. The
    // BOOL values `:x` and `:y` and the map `:m` cannot be ordered, and `:s` is a string to set
    // against the number `:v`. Names used in rows but absent here, `:zz` and `#zz`, are undefined
    // on purpose of the row.
    const Substitutions substitutions =
        test_support::substitutions({}, {{":v", test_support::n_value("1")},
                                         {":w", test_support::n_value("2")},
                                         {":lo", test_support::n_value("1")},
                                         {":hi", test_support::n_value("10")},
                                         {":s", test_support::s_value("x")},
                                         {":t", test_support::s_value("STRING")},
                                         {":ty", test_support::s_value("NULL")},
                                         {":x", models::dynamodb::value::Bool{true}},
                                         {":y", models::dynamodb::value::Bool{false}},
                                         {":m", models::dynamodb::value::M{}}});
    constexpr auto C = ExpressionKind::Condition;
    constexpr auto F = ExpressionKind::Filter;
    constexpr auto K = ExpressionKind::KeyCondition;
    // Fits only the rows of kind `C`; the filter and key condition rows spell out their own
    // message start.
    const std::string prefix = "error: Invalid ConditionExpression: ";
    // The rows run from precedence and grouping through the literal checks to syntax errors and
    // the other kinds. Several come in pairs that mark a limit: 100 IN operands pass and 101 fail,
    // `:x = :y` passes and `:x < :y` fails, and attribute_exists is accepted in a filter but not
    // in a key condition. In `a BETWEEN :s AND :v` the bounds have different types and no error is
    // expected. In `a BETWEEN :lo :hi` the missing AND is reported at `:hi`, with the near text
    // starting one token earlier.
    const std::vector<Case> cases = {
        {C, "a = :v OR b = :w AND c = :v", "Or([a] = {N:1}, And([b] = {N:2}, [c] = {N:1}))"},
        {C, "(a = :v OR b = :w) AND c = :v", "And(Or([a] = {N:1}, [b] = {N:2}), [c] = {N:1})"},
        {C, "NOT a = :v AND b = :w", "And(Not([a] = {N:1}), [b] = {N:2})"},
        {C, "a = :v OR NOT b = :w AND c = :v",
         "Or([a] = {N:1}, And(Not([b] = {N:2}), [c] = {N:1}))"},
        {C, "NOT NOT a = :v", "Not(Not([a] = {N:1}))"},
        {C, "NOT(a = :v)", "Not([a] = {N:1})"},
        {C, "NOT (a = :v OR b = :w)", "Not(Or([a] = {N:1}, [b] = {N:2}))"},
        {C, "a = :v AND b = :w AND c = :v", "And(And([a] = {N:1}, [b] = {N:2}), [c] = {N:1})"},
        {C, "a = :v OR b = :w OR c = :v", "Or(Or([a] = {N:1}, [b] = {N:2}), [c] = {N:1})"},
        {C, "((a = :v))", "[a] = {N:1}"},
        {C, "a BETWEEN :lo AND :hi AND b = :v", "And([a] BETWEEN {N:1} AND {N:10}, [b] = {N:1})"},
        {C, "a <> :v and b < :w or c <= :v", "Or(And([a] <> {N:1}, [b] < {N:2}), [c] <= {N:1})"},
        {C, "size(a) >= :v", "size([a]) >= {N:1}"},
        {C, candidates(1), rendered_candidates(1)},
        {C, candidates(100), rendered_candidates(100)},
        {C, candidates(101),
         prefix + "The IN operator is provided with too many operands; number of operands: 101"},
        {C, ":x < :y",
         prefix + "Incorrect operand type for operator or function; operator or function: <, "
                  "operand type: BOOL"},
        {C, "a > :m",
         prefix + "Incorrect operand type for operator or function; operator or function: >, "
                  "operand type: M"},
        {C, ":x = :y", "{BOOL:true} = {BOOL:false}"},
        {C, "a BETWEEN :hi AND :lo",
         prefix + "The BETWEEN operator requires upper bound to be greater than or equal to lower "
                  "bound; lower bound operand: AttributeValue: {N:10}, upper bound operand: "
                  "AttributeValue: {N:1}"},
        {C, "a BETWEEN :s AND :v", "[a] BETWEEN {S:x} AND {N:1}"},
        {C, "a BETWEEN :x AND :v",
         prefix + "Incorrect operand type for operator or function; operator or function: "
                  "BETWEEN, operand type: BOOL"},
        {C, "attribute_type(a, :t)",
         prefix + "Invalid attribute type name found; type: STRING, valid types: { "
                  "B,NULL,SS,BOOL,L,BS,N,NS,S,M }"},
        {C, "attribute_type(a, :ty)", "attribute_type([a], {S:NULL})"},
        {C, "attribute_type(a, :v)",
         prefix + "Incorrect operand type for operator or function; operator or function: "
                  "attribute_type, operand type: N"},
        {C, "begins_with(a, :v)",
         prefix + "Incorrect operand type for operator or function; operator or function: "
                  "begins_with, operand type: N"},
        {C, "attribute_exists(a.b) AND attribute_not_exists(#zz)",
         prefix + "An expression attribute name used in the document path is not defined; "
                  "attribute name: #zz"},
        {C, "attribute_exists(a, b)",
         prefix + "Incorrect number of operands for operator or function; operator or function: "
                  "attribute_exists, number of operands: 2"},
        {C, "contains(a, :v) = :w",
         prefix + "The function is not allowed to be used this way in an expression; function: "
                  "contains"},
        {C, "foo(a)", prefix + "Invalid function name; function: foo"},
        {C, "if_not_exists(a, :v)",
         prefix + "The function is not allowed to be used this way in an expression; function: "
                  "if_not_exists"},
        {C, "a BETWEEN :lo :hi", prefix + "Syntax error; token: \":hi\", near: \":lo :hi\""},
        {C, "a IN :v", prefix + "Syntax error; token: \":v\", near: \"IN :v\""},
        {C, "a IN (:v", prefix + "Syntax error; token: \"<EOF>\", near: \":v\""},
        {C, "a = :v AND", prefix + "Syntax error; token: \"<EOF>\", near: \"AND\""},
        {C, "()", prefix + "Syntax error; token: \")\", near: \"()\""},
        // A later syntax error wins over a recorded problem.
        {C, "a = :zz AND", prefix + "Syntax error; token: \"<EOF>\", near: \"AND\""},
        {F, "foo(a)", "error: Invalid FilterExpression: Invalid function name; function: foo"},
        {K, "attribute_exists(a)",
         "error: Invalid KeyConditionExpression: The function is not allowed to be used this way "
         "in an expression; function: attribute_exists"},
        {K, "contains(a, :s)",
         "error: Invalid KeyConditionExpression: The function is not allowed to be used this way "
         "in an expression; function: contains"},
        {K, "pk = :v AND begins_with(sk, :s)", "And([pk] = {N:1}, begins_with([sk], {S:x}))"},
        {F, "attribute_exists(a)", "attribute_exists([a])"},
    };
    // A failed row does not stop the loop, so one run lists all the mismatches; the streamed text
    // identifies the row.
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.kind, c.text, substitutions), c.expected) << "text: " << c.text;
    }
}

}  // namespace condition_cases
}  // namespace quoravin::services::dynamodb::expression::parser
