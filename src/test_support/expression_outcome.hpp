// Test helpers for the DynamoDB expression parsers: literal values in a line, and the outcome of
// one parse as one text (the described tree, or "error: " and the message).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "models/dynamodb/value.hpp"
#include "services/dynamodb/expression/parse.hpp"

namespace quoravin::test_support {

namespace ddb_value = models::dynamodb::value;

inline ddb_value::AttributeValue s_value(std::string text) { return ddb_value::S{std::move(text)}; }

inline ddb_value::AttributeValue n_value(std::string_view text) {
    return ddb_value::N{std::get<models::dynamodb::Number>(models::dynamodb::Number::parse(text))};
}

inline services::dynamodb::expression::Substitutions substitutions(
    std::map<std::string, std::string> names,
    std::map<std::string, ddb_value::AttributeValue> values) {
    return services::dynamodb::expression::Substitutions::of(std::move(names), std::move(values));
}

inline std::string outcome(services::dynamodb::expression::parser::ExpressionKind kind,
                           std::string_view text,
                           const services::dynamodb::expression::Substitutions& substitutions) {
    try {
        return services::dynamodb::expression::parse_described(kind, text, substitutions).value;
    } catch (const AwsError& error) {
        return "error: " + error.message;
    }
}

}  // namespace quoravin::test_support
