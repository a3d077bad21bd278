/*
 * Checks the decoders by flattening each result into one short line and comparing it with the
 * expected text. The described overloads do the flattening, and outcome gives a refusal the same
 * one-line form, so successes and errors can share a table. The parameter table passed with a body
 * decides which members count as which style, so one body can give different results under
 * different tables. Many rows contain two faults at once: they pin down which is reported first,
 * and reordering steps in the decoders would break them.
 */
#include "routes/dynamodb/decode/expressions.hpp"

#include <gtest/gtest.h>

#include "test_support/refusal.hpp"

namespace quoravin::routes::dynamodb::decode::expressions {
namespace {

namespace conditions = models::dynamodb::conditions;
namespace parameters = conditions::parameters;

// Writes names before values, each entry followed by a space, and cuts off the last space. A name
// #a for "a" and a value :v of number 1 give `#a=a :v={"N":"1"}`. The word "none" stands for two
// empty maps.
std::string described(const ExpressionAttributes& attributes) {
    std::string out;
    for (const auto& [key, name] : attributes.names) out += key + "=" + name + " ";
    for (const auto& [key, value] : attributes.values) out += key + "=" + value.to_json().dump() + " ";
    return out.empty() ? "none" : out.substr(0, out.size() - 1);
}

// Joins the condition, an " old" mark when the old item is wanted, and the substitutions after a
// bar, so a single comparison covers every part of the guard that the tests look at.
std::string described(const WriteGuard& guard) {
    std::string condition = std::visit(
        [](const auto& c) -> std::string {
            using T = std::decay_t<decltype(c)>;
            // The last branch takes whatever alternative is left and uses its `expected` and `op`,
            // so a new kind of condition without those members fails to compile here until it gets
            // its own branch.
            if constexpr (std::is_same_v<T, conditions::NoCondition>) {
                return "unconditional";
            } else if constexpr (std::is_same_v<T, conditions::ConditionText>) {
                return "expression " + c.text;
            } else {
                // Entry names are added in the order in which the decoder stored them, which lets
                // a row check that order as well.
                std::string names;
                for (const auto& entry : c.expected) names += " " + entry.name;
                return std::string("legacy ") + std::string(conditions::name(c.op)) + names;
            }
        },
        guard.condition);
    return condition + (guard.return_old ? " old" : "") + " | " + described(guard.attributes);
}

// Parsing happens inside the callable, so a refusal by the parser becomes an outcome line just
// like one by the decoder. Refusals are expected to have status 400.
template <typename Decode>
std::string outcome(std::string_view body, Decode decode) {
    return test_support::outcome_line([&] { return decode(DynamoInput::parse(body)); },
                                      {.status = 400});
}

const std::string v = "ValidationException: ";
const std::string mixed =
    v + "Can not use both expression and non-expression parameters in the same request: ";

// Covers the mixing rule, the placeholder checks, the order in which faults are found, and the
// maps given without an expression.
TEST(DynamoExpressionMembers, Substitutions) {
    struct Case {
        // Selects the operation. A body with just a values map is refused under put_item,
        // update_item, scan and query with different lists of missing expressions, and is accepted
        // under get_item.
        const ExpressionParameters* table;
        std::string_view body;
        std::string expected;
    };
    // In the row with the keys "#ok", "zz" and "b", two keys are bad. The body has "zz" first, but
    // the map is walked in sorted order and "b" is reported. The row with both maps and no
    // expression gets the names error, because names are tested before values. In the first row
    // ConditionalOperator counts as a non-expression parameter in its own right, so it is listed
    // beside Expected.
    const Case cases[] = {
        {&parameters::put_item, R"({"ConditionExpression":"a","Expected":{},"ConditionalOperator":"AND"})",
         mixed + "Non-expression parameters: {Expected, ConditionalOperator} Expression parameters: "
                 "{ConditionExpression}"},
        // Only the present names, in table order, whatever order the body has.
        {&parameters::query,
         R"({"KeyConditionExpression":"k","KeyConditions":{},"AttributesToGet":["a"]})",
         mixed + "Non-expression parameters: {AttributesToGet, KeyConditions} Expression "
                 "parameters: {KeyConditionExpression}"},
        {&parameters::update_item, R"({"UpdateExpression":"u","AttributeUpdates":{},"ConditionExpression":"c"})",
         mixed + "Non-expression parameters: {AttributeUpdates} Expression parameters: "
                 "{UpdateExpression, ConditionExpression}"},
        // A member given as null is absent.
        {&parameters::put_item, R"({"ConditionExpression":"a","Expected":null})", "none"},
        {&parameters::put_item,
         R"({"ConditionExpression":"a","ExpressionAttributeNames":{"#b":"b","#a":"a"},"ExpressionAttributeValues":{":v":{"N":"1"}}})",
         R"(#a=a #b=b :v={"N":"1"})"},
        {&parameters::put_item, R"({"ConditionExpression":"a","ExpressionAttributeNames":{}})",
         v + "ExpressionAttributeNames must not be empty"},
        {&parameters::put_item, R"({"ConditionExpression":"a","ExpressionAttributeValues":{}})",
         v + "ExpressionAttributeValues must not be empty"},
        {&parameters::put_item, R"({"ConditionExpression":"a","ExpressionAttributeNames":{"#":"x"}})",
         v + "ExpressionAttributeNames contains invalid key: Syntax error; key: \"#\""},
        {&parameters::put_item,
         R"({"ConditionExpression":"a","ExpressionAttributeNames":{"#ok":"x","zz":"y","b":"z"}})",
         v + "ExpressionAttributeNames contains invalid key: Syntax error; key: \"b\""},
        {&parameters::put_item,
         R"({"ConditionExpression":"a","ExpressionAttributeNames":{"#1-x":"x"}})", "#1-x=x"},
        {&parameters::put_item,
         R"({"ConditionExpression":"a","ExpressionAttributeValues":{"v":{"N":"1"}}})",
         v + "ExpressionAttributeValues contains invalid key: Syntax error; key: \"v\""},
        // Key syntax comes before value conversion.
        {&parameters::put_item,
         R"({"ConditionExpression":"a","ExpressionAttributeNames":{"#a":1,"x":"y"}})",
         v + "ExpressionAttributeNames contains invalid key: Syntax error; key: \"x\""},
        {&parameters::put_item, R"({"ConditionExpression":"a","ExpressionAttributeNames":{"#a":1}})",
         "SerializationException: NUMBER_VALUE cannot be converted to String"},
        // Both maps' JSON types are checked before either map's contents.
        {&parameters::put_item,
         R"({"ConditionExpression":"a","ExpressionAttributeNames":{},"ExpressionAttributeValues":[]})",
         "SerializationException: Start of list found where not expected"},
        {&parameters::put_item, R"({"ExpressionAttributeNames":{"#a":"a"},"ExpressionAttributeValues":{":v":{"S":"x"}}})",
         v + "ExpressionAttributeNames can only be specified when using expressions"},
        {&parameters::put_item, R"({"ExpressionAttributeValues":{":v":{"S":"x"}}})",
         v + "ExpressionAttributeValues can only be specified when using expressions: "
             "ConditionExpression is null"},
        {&parameters::update_item, R"({"ExpressionAttributeValues":{":v":{"S":"x"}}})",
         v + "ExpressionAttributeValues can only be specified when using expressions: "
             "UpdateExpression and ConditionExpression are null"},
        {&parameters::scan, R"({"ExpressionAttributeValues":{":v":{"S":"x"}}})",
         v + "ExpressionAttributeValues can only be specified when using expressions: "
             "FilterExpression is null"},
        {&parameters::query, R"({"ExpressionAttributeValues":{":v":{"S":"x"}}})",
         v + "ExpressionAttributeValues can only be specified when using expressions: "
             "KeyConditionExpression and FilterExpression are null"},
        {&parameters::transact_write, R"({"ExpressionAttributeValues":{":v":{"S":"x"}}})",
         v + "ExpressionAttributeValues can only be specified when using expressions: "
             "ConditionExpression is null"},
        {&parameters::vector_search, R"({"ExpressionAttributeValues":{":v":{"S":"x"}}})",
         v + "ExpressionAttributeValues can only be specified when using expressions: "
             "SearchConditionExpression is null"},
        // GetItem has no values member: it is not read at all.
        {&parameters::get_item, R"({"ExpressionAttributeValues":{":v":{"S":"x"}}})", "none"},
        {&parameters::get_item, R"({"ExpressionAttributeValues":[]})", "none"},
        {&parameters::put_item, R"({"ConditionExpression":"a","ExpressionAttributeValues":{":v":{}}})",
         v + "Supplied AttributeValue is empty, must contain exactly one of the supported datatypes"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(c.body,
                          [&](const DynamoInput& input) {
                              return described(substitutions(input, *c.table));
                          }),
                  c.expected)
            << c.body;
    }
}

// Covers how the condition is chosen and when ConditionalOperator matters.
TEST(DynamoExpressionMembers, WriteGuard) {
    // The word is compared with its case, so "or" is refused although "OR" is accepted.
    const std::string operator_violation =
        v + "1 validation error detected: Value 'or' at 'conditionalOperator' failed to satisfy "
            "constraint: Member must satisfy enum value set: [AND, OR]";
    // "XOR" without Expected is ignored, while "or" beside Expected is refused: the operator is
    // read just for a legacy guard. Expected lists b before a, yet the result reads "a b". An
    // empty Expected is not the same as none: it gives a legacy guard with no entries, shown as
    // "legacy AND", where an empty body gives "unconditional".
    const std::pair<std::string_view, std::string> cases[] = {
        {R"({})", "unconditional | none"},
        {R"({"ConditionalOperator":"XOR"})", "unconditional | none"},
        {R"({"ConditionExpression":"#a = :v","ExpressionAttributeNames":{"#a":"a"},"ExpressionAttributeValues":{":v":{"N":"1"}}})",
         R"(expression #a = :v | #a=a :v={"N":"1"})"},
        {R"({"ConditionExpression":1})", "SerializationException: NUMBER_VALUE cannot be converted to String"},
        {R"({"Expected":{"b":{"Exists":false},"a":{"Value":{"S":"x"}}}})", "legacy AND a b | none"},
        {R"({"Expected":{"a":{"Exists":false}},"ConditionalOperator":"OR"})", "legacy OR a | none"},
        {R"({"Expected":{"a":{"Exists":false}},"ConditionalOperator":"or"})", operator_violation},
        // Expected is decoded before the operator is read.
        {R"({"Expected":{"a":{"Value":{}}},"ConditionalOperator":"or"})",
         v + "Supplied AttributeValue is empty, must contain exactly one of the supported datatypes"},
        {R"({"Expected":{}})", "legacy AND | none"},
    };
    for (const auto& [body, expected] : cases) {
        EXPECT_EQ(outcome(body,
                          [](const DynamoInput& input) {
                              return described(write_guard(input, parameters::put_item, false));
                          }),
                  expected)
            << body;
    }
    // The table above passes false throughout, so the true flag needs its own check, here with the
    // delete_item parameters. The flag comes from the caller and does not depend on the body.
    EXPECT_EQ(outcome(R"({"ConditionExpression":"c"})",
                      [](const DynamoInput& input) {
                          return described(write_guard(input, parameters::delete_item, true));
                      }),
              "expression c old | none");
}

// Groups the smaller decoders, each of which picks one alternative or falls back to a default when
// its members are absent.
TEST(DynamoExpressionMembers, UpdateProjectionAndFlags) {
    // Shows which alternative was chosen; for the legacy form just the number of updates is given,
    // not their contents.
    const auto update_of = [](std::string_view body) {
        return outcome(body, [](const DynamoInput& input) {
            const ItemUpdate update = item_update(input);
            if (const auto* text = std::get_if<conditions::UpdateText>(&update)) return "expression " + text->text;
            if (const auto* list = std::get_if<std::vector<conditions::AttributeUpdate>>(&update)) {
                return "legacy " + std::to_string(list->size());
            }
            // Written as a std::string because the lambda's return type is deduced and every
            // return must agree; a bare literal would not compile beside the others.
            return std::string("none");
        });
    };
    EXPECT_EQ(update_of(R"({})"), "none");
    EXPECT_EQ(update_of(R"({"UpdateExpression":"SET a = :v"})"), "expression SET a = :v");
    // DELETE needs no Value to be decoded, so this one-member entry is a complete update.
    EXPECT_EQ(update_of(R"({"AttributeUpdates":{"a":{"Action":"DELETE"}}})"), "legacy 1");
    // AttributeUpdates is decoded even beside an UpdateExpression.
    EXPECT_EQ(update_of(R"({"UpdateExpression":"x","AttributeUpdates":{"a":{"Action":"put"}}})"),
              v + "1 validation error detected: Value 'put' at 'attributeUpdates.a.member.action' "
                  "failed to satisfy constraint: Member must satisfy enum value set: [ADD, PUT, DELETE]");

    // The list is an argument of its own because read_projection expects it decoded already and
    // does not read AttributesToGet from the body.
    const auto projection = [](std::string_view body, std::optional<std::vector<std::string>> list) {
        const ReadProjection read = read_projection(DynamoInput::parse(body), std::move(list));
        if (const auto* text = std::get_if<conditions::ProjectionText>(&read)) return "expression " + text->text;
        if (const auto* names = std::get_if<std::vector<std::string>>(&read)) {
            return "names " + std::to_string(names->size());
        }
        return std::string("all");
    };
    EXPECT_EQ(projection(R"({})", std::nullopt), "all");
    // The count of 2 comes from the vector; the matching member in the body just mirrors a real
    // request.
    EXPECT_EQ(projection(R"({"AttributesToGet":["a","b"]})", std::vector<std::string>{"a", "b"}), "names 2");
    // With an expression in the body, its text is returned unparsed, including the space after the
    // comma.
    EXPECT_EQ(projection(R"({"ProjectionExpression":"a, b"})", std::nullopt), "expression a, b");

    // An explicit null counts as absent and so gives the default, not a type error.
    EXPECT_EQ(conditional_operator(DynamoInput::parse(R"({"ConditionalOperator":null})")),
              ConditionalOperator::AND);
    EXPECT_EQ(conditional_operator(DynamoInput::parse(R"({"ConditionalOperator":"OR"})")),
              ConditionalOperator::OR);

    // Each row holds the body, the expected flag and the expected violations. The last one lacks
    // the "1 validation error detected" prefix seen in the other tests, since on_failure hands
    // back the bare violation and the count is added when the caller reports it.
    const std::tuple<std::string_view, bool, models::violations::Violations> failures[] = {
        {R"({})", false, {}},
        {R"({"ReturnValuesOnConditionCheckFailure":"NONE"})", false, {}},
        {R"({"ReturnValuesOnConditionCheckFailure":"ALL_OLD"})", true, {}},
        {R"({"ReturnValuesOnConditionCheckFailure":"all_old"})",
         false,
         {"Value 'all_old' at 'returnValuesOnConditionCheckFailure' failed to satisfy constraint: "
          "Member must satisfy enum value set: [ALL_OLD, NONE]"}},
    };
    for (const auto& [body, old, broken] : failures) {
        const OnFailure result = on_failure(DynamoInput::parse(body));
        EXPECT_EQ(result.return_old, old) << body;
        // Compares the whole list, so an accepted word must leave it empty and an unknown one must
        // add exactly one entry.
        EXPECT_EQ(result.violations, broken) << body;
    }
}

}  // namespace
}  // namespace quoravin::routes::dynamodb::decode::expressions
