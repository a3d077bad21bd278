/*
 * Picks the parser that fits the kind of expression and returns the described tree together with
 * the references the parse collected. Errors thrown by the parser pass through unchanged.
 */
#include "services/dynamodb/expression/parse.hpp"

#include "services/dynamodb/expression/parser/condition.hpp"
#include "services/dynamodb/expression/parser/update.hpp"
#include "services/dynamodb/expression/projection.hpp"

namespace quoravin::services::dynamodb::expression {

Parsed<std::string> parse_described(parser::ExpressionKind kind, std::string_view text,
                                    const Substitutions& substitutions) {
    switch (kind) {
        case parser::ExpressionKind::Update: {
            auto parsed = parser::update(text, substitutions);
            return {ast::described(parsed.value), std::move(parsed.references)};
        }
        case parser::ExpressionKind::Projection: {
            auto parsed = parser::projection(text, substitutions);
            return {ast::described(parsed.value), std::move(parsed.references)};
        }
        // These three kinds share one grammar and leave the switch for the common call below. That
        // parser needs `kind` passed on, because it limits the functions of key conditions and
        // names the expression in its errors.
        case parser::ExpressionKind::Condition:
        case parser::ExpressionKind::Filter:
        case parser::ExpressionKind::KeyCondition:
            break;
    }
    auto parsed = parser::condition(kind, text, substitutions);
    return {ast::described(parsed.value), std::move(parsed.references)};
}

}  // namespace quoravin::services::dynamodb::expression
