// The guard of a write in the one form every write handles: parsed once per request from the
// decoded WriteGuard, then checked against the item stored under the write's key. Plain values;
// a ParsedGuard is safe to share read-only between threads.
#pragma once

#include <optional>

#include "models/dynamodb/conditions.hpp"
#include "services/dynamodb/expression/ast.hpp"
#include "services/dynamodb/expression/names.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::guards {

namespace ast = expression::ast;

// A failed check: the stored item when the guard asked for it and one exists.
struct GuardFailure {
    std::optional<Item> item;
};

struct ParsedGuard {
    std::optional<ast::Condition> condition;  // none: the write is unconditional
    bool return_old_item = false;

    // ConditionExpression through the condition parser (its references returned), Expected
    // through the legacy translation (no references). Throws the parse's or the translation's
    // AwsError.
    static expression::Parsed<ParsedGuard> parse(const WriteGuard& guard,
                                                 const expression::Substitutions& substitutions);

    // Nothing when the write may go on; an absent item is checked as an empty one.
    std::optional<GuardFailure> check(const Item* current) const;
};

}  // namespace quoravin::services::dynamodb::guards
