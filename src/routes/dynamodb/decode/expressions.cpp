/*
 * Turns the expression members of a request, or their older counterparts, into the variants that
 * the item engine works on. substitutions refuses a mix of the two styles and decodes the
 * placeholder maps; write_guard runs it first and then picks the condition. item_update,
 * read_projection, conditional_operator and on_failure do not check for a mix themselves, so where
 * both styles could be present, a caller relies on substitutions for that refusal.
 */
#include "routes/dynamodb/decode/expressions.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "models/dynamodb/messages.hpp"
#include "routes/dynamodb/decode/legacy.hpp"
#include "routes/dynamodb/decode/value.hpp"

namespace quoravin::routes::dynamodb::decode::expressions {

namespace conditions = models::dynamodb::conditions;
namespace messages = models::dynamodb::messages;

namespace {

// The result follows the order of `names`, not of the body, which keeps the lists in the
// mixed-style message stable.
std::vector<std::string> present_members(const DynamoInput& input,
                                         const std::vector<std::string_view>& names) {
    std::vector<std::string> out;
    for (std::string_view name : names) {
        if (input.has(name)) out.emplace_back(name);
    }
    return out;
}

// Only the first byte and the length of a placeholder are checked here; the parser checks the
// rest where the placeholder is used.
void check_placeholders(const nlohmann::json& map, std::string_view parameter, char lead) {
    // A map that is present but empty is an error, unlike an absent one, for which this is not
    // called.
    if (map.empty()) throw messages::empty_substitutions(parameter);
    for (const auto& [key, unused] : map.items()) {
        // A lone "#" is too short and "b" has the wrong lead, while "#1-x" passes. The first bad
        // key in the map's iteration order is the one reported.
        if (key.size() < 2 || key.front() != lead) throw messages::invalid_placeholder(parameter, key);
    }
}

}  // namespace

ExpressionAttributes substitutions(const DynamoInput& input, const ExpressionParameters& parameters) {
    const std::vector<std::string> legacy = present_members(input, parameters.non_expression);
    const std::vector<std::string> expression = present_members(input, parameters.expression);
    // Comes before either map is read, so a mixed request gets this error even if its maps are
    // malformed.
    if (!legacy.empty() && !expression.empty()) throw messages::mixed_parameters(legacy, expression);

    const nlohmann::json* names = input.map("ExpressionAttributeNames");
    // An empty `completion` marks an operation without a values member. The member is then not
    // looked at, so even a wrong JSON type there goes unreported. Otherwise both maps are fetched,
    // and their types checked, before the contents of either.
    const nlohmann::json* values =
        parameters.completion.empty() ? nullptr : input.map("ExpressionAttributeValues");

    ExpressionAttributes out;
    if (names != nullptr) {
        // All keys are checked before the first value is converted, so a bad key is reported ahead
        // of a bad value elsewhere in the map.
        check_placeholders(*names, "ExpressionAttributeNames", '#');
        for (const auto& [key, name] : names->items()) out.names.emplace(key, input::string(name));
    }
    if (values != nullptr) {
        check_placeholders(*values, "ExpressionAttributeValues", ':');
        for (const auto& [key, given] : values->items()) {
            out.values.emplace(key, value::attribute_value(given, 0));
        }
    }
    // From here on the request has no expression, so a map that passed its own checks is still
    // refused. Names are tested first and win when both maps are given.
    if (!expression.empty()) return out;
    if (names != nullptr) {
        throw AwsError("ValidationException",
                       "ExpressionAttributeNames can only be specified when using expressions", 400);
    }
    if (values != nullptr) throw messages::values_without_expressions(parameters.completion);
    return out;
}

WriteGuard write_guard(const DynamoInput& input, const ExpressionParameters& parameters,
                       bool return_old) {
    ExpressionAttributes attributes = substitutions(input, parameters);
    std::optional<std::string> text = input.text("ConditionExpression");
    // Transaction actions have no Expected member; one in their body is not read.
    const bool legacy_style =
        std::find(parameters.non_expression.begin(), parameters.non_expression.end(),
                  std::string_view("Expected")) != parameters.non_expression.end();
    auto expected = legacy_style ? legacy::expected(input) : std::nullopt;
    conditions::WriteCondition condition = conditions::NoCondition{};
    // ConditionalOperator is read only when Expected supplies the condition. Without Expected,
    // even an unknown word such as "XOR" is ignored and the write stays unconditional.
    if (text) {
        condition = conditions::ConditionText{std::move(*text)};
    } else if (expected) {
        condition = conditions::LegacyGuard{std::move(*expected), conditional_operator(input)};
    }
    return WriteGuard{std::move(condition), std::move(attributes), return_old};
}

ItemUpdate item_update(const DynamoInput& input) {
    // Both members are decoded before one is chosen, so a malformed AttributeUpdates is refused
    // even when the text would win.
    std::optional<std::string> text = input.text("UpdateExpression");
    auto updates = legacy::attribute_updates(input);
    if (text) return conditions::UpdateText{std::move(*text)};
    if (updates) return std::move(*updates);
    return conditions::NoUpdate{};
}

ReadProjection read_projection(const DynamoInput& input,
                               std::optional<std::vector<AttributeName>> attributes_to_get) {
    if (std::optional<std::string> text = input.text("ProjectionExpression")) {
        return conditions::ProjectionText{std::move(*text)};
    }
    // A list that is present but empty is passed on as an empty list and does not turn into
    // AllAttributes.
    if (attributes_to_get) return std::move(*attributes_to_get);
    return conditions::AllAttributes{};
}

ConditionalOperator conditional_operator(const DynamoInput& input) {
    std::optional<std::string> word = input.text("ConditionalOperator");
    if (!word) return ConditionalOperator::AND;
    if (auto op = models::dynamodb::parse<conditions::ConditionalOperator>(*word)) return *op;
    throw models::violations::error(
        models::violations::enumerated(*word, "conditionalOperator", {"AND", "OR"}));
}

// Returns the violation instead of throwing it, unlike conditional_operator, and leaves
// `return_old` false for an unknown word. Matching is exact, so "all_old" is unknown.
OnFailure on_failure(const DynamoInput& input) {
    std::optional<std::string> word = input.text("ReturnValuesOnConditionCheckFailure");
    if (!word || *word == "NONE") return {};
    if (*word == "ALL_OLD") return {true, {}};
    return {false, models::violations::enumerated(*word, "returnValuesOnConditionCheckFailure",
                                                  {"ALL_OLD", "NONE"})};
}

}  // namespace quoravin::routes::dynamodb::decode::expressions
