// The request member an expression text came from, which names every message of its parse and
// of the checks after it. Declared in the parser's namespace, where every grammar reads it. A
// plain value and a pure function; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace quoravin::services::dynamodb::expression::parser {

// The request member that held the text; it names every message of the parse.
enum class ExpressionKind : std::uint8_t {
    Condition = 0,
    Filter = 1,
    KeyCondition = 2,
    Update = 3,
    Projection = 4,
};

// "ConditionExpression", "FilterExpression", "KeyConditionExpression", "UpdateExpression",
// "ProjectionExpression".
std::string_view member_name(ExpressionKind kind);

}  // namespace quoravin::services::dynamodb::expression::parser
