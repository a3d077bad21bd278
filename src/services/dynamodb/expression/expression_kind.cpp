/*
 * Maps an ExpressionKind to its member name with a switch, returning views of string literals that
 * stay valid for the whole program.
 */
#include "services/dynamodb/expression/expression_kind.hpp"

namespace quoravin::services::dynamodb::expression::parser {

std::string_view member_name(ExpressionKind kind) {
    switch (kind) {
        case ExpressionKind::Condition:
            return "ConditionExpression";
        case ExpressionKind::Filter:
            return "FilterExpression";
        case ExpressionKind::KeyCondition:
            return "KeyConditionExpression";
        case ExpressionKind::Update:
            return "UpdateExpression";
        case ExpressionKind::Projection:
            return "ProjectionExpression";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "ConditionExpression";
}

}  // namespace quoravin::services::dynamodb::expression::parser
