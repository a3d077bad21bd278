#include "services/dynamodb/guards/guards.hpp"

#include <utility>

#include "services/dynamodb/expression/parser/condition.hpp"

namespace quoravin::services::dynamodb::guards {

expression::Parsed<ParsedGuard> ParsedGuard::parse(const WriteGuard& guard,
                                                   const expression::Substitutions& substitutions,
                                                   const ExpectedTranslation& translate) {
    expression::Parsed<ParsedGuard> result{ParsedGuard{std::nullopt, guard.return_old_item}, {}};
    if (const auto* text = std::get_if<ExpressionCondition>(&guard.condition)) {
        auto parsed = expression::parser::condition(expression::parser::ExpressionKind::Condition,
                                                    text->text, substitutions);
        result.value.condition = std::move(parsed.value);
        result.references = std::move(parsed.references);
    } else if (const auto* legacy = std::get_if<LegacyCondition>(&guard.condition)) {
        const bool any = legacy->conditional_operator == ConditionalOperator::OR;
        for (const auto& entry : legacy->expected) {
            ast::Condition next = translate(entry);
            if (!result.value.condition) {
                result.value.condition = std::move(next);
            } else if (any) {
                result.value.condition = ast::Condition{
                    ast::Or{std::move(*result.value.condition), std::move(next)}};
            } else {
                result.value.condition = ast::Condition{
                    ast::And{std::move(*result.value.condition), std::move(next)}};
            }
        }
    }
    return result;
}

std::optional<GuardFailure> ParsedGuard::check(const Item* current) const {
    if (!condition) return std::nullopt;
    static const Item empty;
    if (condition->matches(current == nullptr ? empty : *current)) return std::nullopt;
    GuardFailure failure;
    if (return_old_item && current != nullptr) failure.item = *current;
    return failure;
}

}  // namespace quoravin::services::dynamodb::guards
