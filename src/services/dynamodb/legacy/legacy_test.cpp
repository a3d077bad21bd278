/*
 * Checks that legacy request parameters translate into the trees the expression parser builds for
 * equivalent expressions. Both sides are compared as rendered text: the expected string comes from
 * parsing an expression with its placeholders substituted, the actual one from describing the
 * translator's result. Refusals use the same comparison, because a thrown error becomes a line of
 * text matched against a literal message. The tests go from single expected entries through joined
 * lists and key conditions to attribute updates.
 */
#include "services/dynamodb/legacy/legacy.hpp"

#include <gtest/gtest.h>

#include "services/dynamodb/expression/parse.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::dynamodb::legacy {
namespace {

namespace value = models::dynamodb::value;
using expression::parser::ExpressionKind;
using models::dynamodb::conditions::UpdateAction;
using Op = ComparisonOperator;

// std::get picks the Number alternative of the parse result, so text that does not parse as a
// number throws. The constants below are built during static initialization, where such a throw
// would end the program before a test runs.
AttributeValue number(std::string_view text) {
    return value::N{std::get<models::dynamodb::Number>(models::dynamodb::Number::parse(text))};
}
AttributeValue text(std::string value) { return value::S{std::move(value)}; }

const AttributeValue one = number("1");
const AttributeValue two = number("2");
const AttributeValue three = number("3");

// The tree the expression parser builds for `source`, where #a, #b, #c name a, b, c and :v, :w,
// :x stand for `values` in order (:e is the empty list).
std::string parsed(ExpressionKind kind, std::string_view source,
                   const std::vector<AttributeValue>& values) {
    // The empty list is bound for each source because a list ADD is expected as
    // list_append(if_not_exists(#l, :e), :v), which needs it beside the values of the case.
    std::map<std::string, AttributeValue> placeholders{{":e", value::L{}}};
    // The loop indexes this array by position in `values`, so a case can pass at most three
    // values; a fourth needs a new key here first.
    const char* keys[] = {":v", ":w", ":x"};
    for (std::size_t i = 0; i < values.size(); ++i) placeholders.emplace(keys[i], values[i]);
    // #l is bound as well, for the update cases that write to attribute l.
    const auto substitutions = expression::Substitutions::of(
        {{"#a", "a"}, {"#b", "b"}, {"#c", "c"}, {"#l", "l"}}, std::move(placeholders));
    return expression::parse_described(kind, source, substitutions).value;
}

// A translation that succeeds yields its own text and one that is refused yields its error code
// and message, so a single EXPECT_EQ serves both kinds of case. The refusal is expected with
// status 400.
template <typename Translate>
std::string outcome(Translate translate) {
    return test_support::outcome_line(translate, {.status = 400});
}

// Includes the error code, since that is part of the line `outcome` gives. It is a std::string so
// that the tables can append the rest of a message with +.
const std::string invalid = "ValidationException: One or more parameter values were invalid: ";

TEST(LegacyTranslation, ExpectedEntriesBecomeTheParsersTrees) {
    // A row holds either an expression or an error: an empty expression makes the loop compare
    // against `error`.
    struct Case {
        // The initializers read as attribute name, Value, Exists, ComparisonOperator and value
        // list, with {} for a field the request left out.
        ExpectedAttribute entry;
        std::string_view expression;  // the equivalent ConditionExpression, or empty
        std::vector<AttributeValue> values;
        std::string error;
    };
    // EQ takes a list as its operand, while other operators restrict the type: further down GT
    // refuses BOOL and IN refuses SS.
    const AttributeValue list = value::L{{text("x")}};
    // A missing Exists acts as true, so a Value alone means equality and an entry with neither is
    // refused. An absent value list and an empty one both count as zero arguments: EQ refuses both
    // forms, and NULL accepts the empty one. Argument order is kept, so IN over 2 and 1 expects :v
    // to be 2 and :w to be 1.
    const Case cases[] = {
        {{"a", one, {}, {}, {}}, "#a = :v", {one}, ""},
        {{"a", one, true, {}, {}}, "#a = :v", {one}, ""},
        {{"a", {}, false, {}, {}}, "attribute_not_exists(#a)", {}, ""},
        {{"a", {}, true, {}, {}}, "", {}, invalid + "Value must be provided when Exists is true"},
        {{"a", {}, {}, {}, {}}, "", {}, invalid + "Value must be provided when Exists is true"},
        {{"a", one, false, {}, {}}, "", {}, invalid + "Value cannot be used when Exists is false"},
        {{"a", {}, false, Op::Null, {}}, "", {},
         invalid + "Exists and ComparisonOperator cannot be used together"},
        {{"a", {}, true, Op::EQ, std::vector{one}}, "", {},
         invalid + "Exists and ComparisonOperator cannot be used together"},
        {{"a", one, {}, Op::EQ, {}}, "", {},
         invalid + "Value and ComparisonOperator cannot be used together"},
        {{"a", {}, {}, Op::EQ, std::vector{list}}, "#a = :v", {list}, ""},
        {{"a", {}, {}, Op::NE, std::vector{one}}, "#a <> :v", {one}, ""},
        {{"a", {}, {}, Op::LE, std::vector{one}}, "#a <= :v", {one}, ""},
        {{"a", {}, {}, Op::LT, std::vector{one}}, "#a < :v", {one}, ""},
        {{"a", {}, {}, Op::GE, std::vector{one}}, "#a >= :v", {one}, ""},
        {{"a", {}, {}, Op::GT, std::vector{one}}, "#a > :v", {one}, ""},
        {{"a", {}, {}, Op::NOT_NULL, {}}, "attribute_exists(#a)", {}, ""},
        {{"a", {}, {}, Op::Null, std::vector<AttributeValue>{}}, "attribute_not_exists(#a)", {}, ""},
        {{"a", {}, {}, Op::CONTAINS, std::vector{text("x")}}, "contains(#a, :v)", {text("x")}, ""},
        {{"a", {}, {}, Op::NOT_CONTAINS, std::vector{one}}, "NOT contains(#a, :v)", {one}, ""},
        {{"a", {}, {}, Op::BEGINS_WITH, std::vector{text("x")}}, "begins_with(#a, :v)",
         {text("x")}, ""},
        {{"a", {}, {}, Op::IN, std::vector{two, one}}, "#a IN (:v, :w)", {two, one}, ""},
        {{"a", {}, {}, Op::BETWEEN, std::vector{one, two}}, "#a BETWEEN :v AND :w", {one, two}, ""},
        {{"a", {}, {}, Op::EQ, {}}, "", {},
         invalid + "Invalid number of argument(s) for the EQ ComparisonOperator"},
        {{"a", {}, {}, Op::EQ, std::vector<AttributeValue>{}}, "", {},
         invalid + "Invalid number of argument(s) for the EQ ComparisonOperator"},
        {{"a", {}, {}, Op::Null, std::vector{one}}, "", {},
         invalid + "Invalid number of argument(s) for the NULL ComparisonOperator"},
        {{"a", {}, {}, Op::BETWEEN, std::vector{one, two, three}}, "", {},
         invalid + "Invalid number of argument(s) for the BETWEEN ComparisonOperator"},
        {{"a", {}, {}, Op::IN, std::vector<AttributeValue>{}}, "", {},
         invalid + "Invalid number of argument(s) for the IN ComparisonOperator"},
        {{"a", {}, {}, Op::GT, std::vector<AttributeValue>{value::Bool{true}}}, "", {},
         invalid + "ComparisonOperator GT is not valid for BOOL AttributeValue type"},
        {{"a", {}, {}, Op::BEGINS_WITH, std::vector{one}}, "", {},
         invalid + "ComparisonOperator BEGINS_WITH is not valid for N AttributeValue type"},
        // Values are checked in list order: the second one's type is named.
        {{"a", {}, {}, Op::IN, std::vector{one, AttributeValue{value::SS{{"x"}}}}}, "", {},
         invalid + "ComparisonOperator IN is not valid for SS AttributeValue type"},
    };
    for (const Case& c : cases) {
        // This is computed outside `outcome`, so an expression that fails to parse ends the test
        // with an exception and cannot pass for a refusal by the translator.
        const std::string expected =
            c.expression.empty() ? c.error : parsed(ExpressionKind::Condition, c.expression, c.values);
        // One of the two streamed strings is empty in each row, so a failure message names the row
        // by its expression or by its error.
        EXPECT_EQ(outcome([&] { return ast::described(expected_condition(c.entry)); }), expected)
            << c.expression << c.error;
    }
}

// `parsed` would throw on bounds 2 and 1, so there is no expected tree to compare with; the test
// checks only that `compared` accepts them in that order.
TEST(LegacyTranslation, BetweenDoesNotOrderItsBounds) {
    // The expression parser refuses these bounds; the legacy API never compared them.
    EXPECT_NO_THROW(compared(Op::BETWEEN, ast::Path::attribute("a"), {two, one}));
}

TEST(LegacyTranslation, JoinsFromLeftToRightWithTheConditionalOperator) {
    // The entries use the Value, Exists and ComparisonOperator forms in turn. The middle one
    // carries no value, so :v is a's 1 and :w is c's 2 in the expected expressions.
    const std::vector<ExpectedAttribute> entries{
        {"a", one, {}, {}, {}}, {"b", {}, false, {}, {}}, {"c", {}, {}, Op::GT, std::vector{two}}};
    EXPECT_EQ(ast::described(*expected_conditions(entries, ConditionalOperator::OR)),
              parsed(ExpressionKind::Condition,
                     "#a = :v OR attribute_not_exists(#b) OR #c > :w", {one, two}));
    EXPECT_EQ(ast::described(*expected_conditions(entries, ConditionalOperator::AND)),
              parsed(ExpressionKind::Condition,
                     "#a = :v AND attribute_not_exists(#b) AND #c > :w", {one, two}));
    // An empty list gives no condition at all instead of one that matches everything, so callers
    // must test the optional before dereferencing it.
    EXPECT_FALSE(expected_conditions({}, ConditionalOperator::AND).has_value());
    // The second condition has an operator but no values. The refusal is thrown inside
    // filter_conditions, before the optional is dereferenced, and has the same wording as for
    // expected entries.
    EXPECT_EQ(outcome([] {
                  return ast::described(*filter_conditions(
                      {{"a", Op::EQ, {one}}, {"b", Op::EQ, {}}}, ConditionalOperator::AND));
              }),
              invalid + "Invalid number of argument(s) for the EQ ComparisonOperator");
}

TEST(LegacyTranslation, KeyConditions) {
    const std::string indexable =
        "ValidationException: Attempted conditional constraint is not an indexable operation";
    // In the first row, a alone would fail on its argument count, yet the refusal of b's IN is
    // expected. The name pk matters only for the empty list here: conditions on a, b and c are
    // accepted, as matching names to a schema is left to key_conditions. The last row is parsed as
    // a general Condition because a key condition covers at most a partition and a sort key; its
    // :v is 1 both for #a and for the lower bound.
    const std::pair<std::vector<LegacyCondition>, std::string> cases[] = {
        // The operator rule runs before any condition is translated.
        {{{"a", Op::EQ, {}}, {"b", Op::IN, {one}}}, indexable},
        {{{"a", Op::NE, {one}}}, indexable},
        {{{"a", Op::NOT_NULL, {}}}, indexable},
        {{}, "ValidationException: Query condition missed key schema element: pk"},
        {{{"a", Op::BETWEEN, {one}}},
         invalid + "Invalid number of argument(s) for the BETWEEN ComparisonOperator"},
        {{{"a", Op::GT, {one}}}, parsed(ExpressionKind::KeyCondition, "#a > :v", {one})},
        {{{"a", Op::EQ, {one}}, {"b", Op::BETWEEN, {one, two}}, {"c", Op::BEGINS_WITH, {text("x")}}},
         parsed(ExpressionKind::Condition, "#a = :v AND #b BETWEEN :v AND :w AND begins_with(#c, :x)",
                {one, two, text("x")})},
    };
    for (const auto& [conditions, expected] : cases) {
        EXPECT_EQ(outcome([&] { return ast::described(key_condition_tree(conditions, "pk")); }), expected);
    }
}

TEST(LegacyTranslation, KeyConditionsMeetTheKeyRules) {
    using models::dynamodb::key::KeyElement;
    using models::dynamodb::key::ScalarType;
    // The key types match the operands used below: `one` for the numeric pk and a string for sk.
    const models::dynamodb::key::KeySchema schema{{"pk", ScalarType::N},
                                                  KeyElement{"sk", ScalarType::S}};
    // GT is a valid operator for key_condition_tree, as the previous test shows, but the partition
    // key needs equality, so key_conditions refuses it. The lambda returns "accepted" only when
    // nothing was thrown, which then fails the comparison with a readable text.
    EXPECT_EQ(outcome([&] {
                  key_conditions({{"pk", Op::GT, {one}}}, schema);
                  return std::string("accepted");
              }),
              "ValidationException: Query key condition not supported");
    EXPECT_EQ(outcome([&] {
                  key_conditions({}, schema);
                  return std::string("accepted");
              }),
              "ValidationException: Query condition missed key schema element: pk");
    // Called without `outcome`, so an unexpected refusal fails the test as an uncaught exception.
    const auto found =
        key_conditions({{"pk", Op::EQ, {one}}, {"sk", Op::BEGINS_WITH, {text("x")}}}, schema);
    EXPECT_TRUE(found.sort.has_value());
}

TEST(LegacyTranslation, AttributeUpdates) {
    const AttributeValue list = value::L{{text("x")}};
    const AttributeValue strings = value::SS{{"x"}};
    struct Case {
        std::vector<AttributeUpdate> updates;
        std::string_view expression;
        std::vector<AttributeValue> values;
        std::string error;
    };
    // The value's type decides the form. ADD stays ADD for a number or a set, but for a list it
    // becomes a SET that appends, starting from :e when the attribute is missing. DELETE without a
    // value removes the attribute, and with a set it removes elements. In the mixed row the values
    // are 1, 2 and 3, so l takes :x although it stands second in the SET section.
    const Case cases[] = {
        {{{"a", one, UpdateAction::ADD}}, "ADD #a :v", {one}, ""},
        {{{"a", strings, UpdateAction::ADD}}, "ADD #a :v", {strings}, ""},
        {{{"l", list, UpdateAction::ADD}}, "SET #l = list_append(if_not_exists(#l, :e), :v)",
         {list}, ""},
        {{{"a", {}, UpdateAction::DELETE}}, "REMOVE #a", {}, ""},
        {{{"a", strings, UpdateAction::DELETE}}, "DELETE #a :v", {strings}, ""},
        {{{"a", value::M{}, UpdateAction::PUT}}, "SET #a = :v", {value::M{}}, ""},
        // Each section keeps the list order of its entries.
        {{{"a", one, UpdateAction::PUT},
          {"b", {}, UpdateAction::DELETE},
          {"c", two, UpdateAction::ADD},
          {"l", three, UpdateAction::PUT}},
         "SET #a = :v, #l = :x REMOVE #b ADD #c :w",
         {one, two, three},
         ""},
        {{{"a", {}, UpdateAction::PUT}}, "", {},
         invalid + "Only DELETE action is allowed when no attribute value is specified"},
        {{{"a", {}, UpdateAction::ADD}}, "", {},
         invalid + "Only DELETE action is allowed when no attribute value is specified"},
        {{{"a", text("x"), UpdateAction::ADD}}, "", {},
         invalid + "ADD action is not supported for the type S"},
        {{{"a", value::M{}, UpdateAction::ADD}}, "", {},
         invalid + "ADD action is not supported for the type M"},
        {{{"a", text("x"), UpdateAction::DELETE}}, "", {},
         invalid + "DELETE action with value is not supported for the type S"},
        {{{"a", list, UpdateAction::DELETE}}, "", {},
         invalid + "DELETE action with value is not supported for the type L"},
        // The first failing entry ends the translation.
        {{{"a", {}, UpdateAction::ADD}, {"b", text("x"), UpdateAction::DELETE}}, "", {},
         invalid + "Only DELETE action is allowed when no attribute value is specified"},
    };
    for (const Case& c : cases) {
        // The same choice as for expected entries: a row without an expression is a refusal, and
        // its error is the whole expected line.
        const std::string expected =
            c.expression.empty() ? c.error : parsed(ExpressionKind::Update, c.expression, c.values);
        EXPECT_EQ(outcome([&] { return ast::described(attribute_updates(c.updates)); }), expected)
            << c.expression << c.error;
    }
}

}  // namespace
}  // namespace quoravin::services::dynamodb::legacy
