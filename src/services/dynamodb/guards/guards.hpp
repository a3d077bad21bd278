// The guard of a write in the one form every write handles: parsed once per request from the
// decoded WriteGuard, then checked against the item stored under the write's key. Plain values;
// a ParsedGuard is safe to share read-only between threads.
#pragma once

#include <functional>
#include <optional>

#include "services/dynamodb/expression/ast.hpp"
#include "services/dynamodb/expression/names.hpp"
#include "services/dynamodb/guards/write_guard.hpp"

namespace quoravin::services::dynamodb::guards {

namespace ast = expression::ast;
using models::dynamodb::Item;

// A failed check: the stored item when the guard asked for it and one exists.
struct GuardFailure {
    std::optional<Item> item;
};

// Turns one Expected entry into its condition, or throws the legacy parameter error.
using ExpectedTranslation = std::function<ast::Condition(const ExpectedAttribute&)>;

struct ParsedGuard {
    std::optional<ast::Condition> condition;  // none: the write is unconditional
    bool return_old_item = false;

    // ConditionExpression through the condition parser (its references returned), Expected
    // entries through `translate` joined left to right with the ConditionalOperator (no
    // references). Throws the parse's or the translation's AwsError.
    static expression::Parsed<ParsedGuard> parse(const WriteGuard& guard,
                                                 const expression::Substitutions& substitutions,
                                                 const ExpectedTranslation& translate);

    // Nothing when the write may go on; an absent item is checked as an empty one.
    std::optional<GuardFailure> check(const Item* current) const;
};

}  // namespace quoravin::services::dynamodb::guards
