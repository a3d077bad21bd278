/*
 * Turns a write's guard, expression text or legacy entries, into one condition tree and then tests
 * that tree against the stored item, so that checking no longer depends on which form the request
 * used.
 */
#include "services/dynamodb/guards/guards.hpp"

#include <utility>

#include "services/dynamodb/expression/parser/condition.hpp"
#include "services/dynamodb/legacy/legacy.hpp"

namespace quoravin::services::dynamodb::guards {

expression::Parsed<ParsedGuard> ParsedGuard::parse(const WriteGuard& guard,
                                                   const expression::Substitutions& substitutions) {
    namespace conditions = models::dynamodb::conditions;
    // Starts out unconditional; a guard that holds neither alternative below leaves it so, with no
    // references.
    expression::Parsed<ParsedGuard> result{ParsedGuard{std::nullopt, guard.return_old}, {}};
    if (const auto* text = std::get_if<conditions::ConditionText>(&guard.condition)) {
        auto parsed = expression::parser::condition(expression::parser::ExpressionKind::Condition,
                                                    text->text, substitutions);
        result.value.condition = std::move(parsed.value);
        result.references = std::move(parsed.references);
    } else if (const auto* expected = std::get_if<conditions::LegacyGuard>(&guard.condition)) {
        result.value.condition = legacy::expected_conditions(expected->expected, expected->op);
    }
    return result;
}

std::optional<GuardFailure> ParsedGuard::check(const Item* current) const {
    if (!condition) return std::nullopt;
    // A named const object keeps both branches of the choice below lvalues, so the stored item is
    // bound by reference instead of copied.
    static const Item empty;
    if (condition->matches(current == nullptr ? empty : *current)) return std::nullopt;
    GuardFailure failure;
    // Copied, so the failure stays valid after the item behind current is gone.
    if (return_old_item && current != nullptr) failure.item = *current;
    return failure;
}

}  // namespace quoravin::services::dynamodb::guards
