/*
 * Decides whether a parsed condition tree holds for one item. Condition::matches descends through
 * Not, And and Or to the leaves, where comparisons go to condition::compare and function calls to
 * called. These turn operands into values through resolve and document::value_at, and a path that
 * leads nowhere travels as a null pointer until the leaf turns it into a bool. Nothing is cached
 * between tests, so each leaf reads the item anew.
 */
#include "services/dynamodb/expression/condition.hpp"

#include <cstdint>
#include <type_traits>
#include <variant>

#include "services/dynamodb/expression/document.hpp"
#include "services/dynamodb/expression/functions.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::expression {

namespace value = models::dynamodb::value;

namespace condition {

namespace {

// Unicode scalar values of well-formed UTF-8: every byte that does not continue a sequence.
std::uint64_t characters(const std::string& text) {
    // A UTF-8 continuation byte has the top bits 10, so masking it with 0xC0 leaves 0x80. In
    // "h\xC3\xA9llo" only 0xA9 is skipped, which makes six bytes count as 5.
    std::uint64_t count = 0;
    for (const char byte : text) {
        if ((static_cast<unsigned char>(byte) & 0xC0U) != 0x80U) ++count;
    }
    return count;
}

// Gives nullopt for the types that have no size, which resolve then treats like an absent
// attribute.
std::optional<std::uint64_t> size_of(const AttributeValue& held) {
    return std::visit(
        [](const auto& alternative) -> std::optional<std::uint64_t> {
            using T = std::decay_t<decltype(alternative)>;
            if constexpr (std::is_same_v<T, value::S>) {
                return characters(alternative.value);
            } else if constexpr (std::is_same_v<T, value::N> || std::is_same_v<T, value::Bool> ||
                                 std::is_same_v<T, value::Null>) {
                return std::nullopt;
            } else {
                // Covers bytes for B and the number of direct members for lists, maps and sets;
                // members nested deeper are not counted.
                return alternative.value.size();
            }
        },
        held.variant());
}

}  // namespace

Resolved resolve(const Item& item, const ast::Operand& operand) {
    if (const auto* path = std::get_if<ast::Path>(&operand.node)) {
        return Resolved(document::value_at(item, *path));
    }
    if (const auto* literal = std::get_if<ast::Value>(&operand.node)) {
        return Resolved(literal->get());
    }
    // Path and Value are handled above, so std::get expects a Size here and would throw on any
    // other alternative.
    const auto* held = document::value_at(item, std::get<ast::Size>(operand.node).path);
    if (held == nullptr) return {};
    const auto size = size_of(*held);
    if (!size) return {};
    // The number exists nowhere in the item or the tree, so the Resolved must own it; a pointer to
    // it would dangle after the return.
    return Resolved(AttributeValue(value::N{Number::count(*size)}));
}

bool compare(const Item& item, const ast::Operand& left, ast::Comparator comparator,
             const ast::Operand& right) {
    // Both results stay in named locals because a.get() may point into the Resolved itself when
    // the operand is a size.
    const Resolved a = resolve(item, left);
    const Resolved b = resolve(item, right);
    // Must come before the switch, which dereferences both sides. Two absent sides also count as
    // not equal.
    if (a.get() == nullptr || b.get() == nullptr) return comparator == ast::Comparator::NotEqual;
    switch (comparator) {
        case ast::Comparator::Equal:
            return *a.get() == *b.get();
        case ast::Comparator::NotEqual:
            return !(*a.get() == *b.get());
        // Values of different types order as unordered, and that compares false against 0 in all
        // four tests. So with "abc" in s and the number 1 in :one, both s < :one and s >= :one are
        // false.
        case ast::Comparator::Less:
            return functions::ordering(*a.get(), *b.get()) < 0;
        case ast::Comparator::LessOrEqual:
            return functions::ordering(*a.get(), *b.get()) <= 0;
        case ast::Comparator::Greater:
            return functions::ordering(*a.get(), *b.get()) > 0;
        case ast::Comparator::GreaterOrEqual:
            return functions::ordering(*a.get(), *b.get()) >= 0;
    }
    return false;
}

bool both(const Item& item, const ast::Path& path, const ast::Operand& operand,
          bool (*function)(const AttributeValue&, const AttributeValue&)) {
    const auto* held = document::value_at(item, path);
    const Resolved other = resolve(item, operand);
    if (held == nullptr || other.get() == nullptr) return false;
    return function(*held, *other.get());
}

}  // namespace condition

namespace {

using ast::Item;

// Only the two existence tests give absence a meaning of its own; the others go through both,
// where absence is false.
bool called(const Item& item, const ast::ConditionFunction& function) {
    return std::visit(
        [&item](const auto& call) -> bool {
            using T = std::decay_t<decltype(call)>;
            if constexpr (std::is_same_v<T, ast::AttributeExists>) {
                return document::value_at(item, call.path) != nullptr;
            } else if constexpr (std::is_same_v<T, ast::AttributeNotExists>) {
                return document::value_at(item, call.path) == nullptr;
            } else if constexpr (std::is_same_v<T, ast::AttributeType>) {
                return condition::both(item, call.path, call.type, functions::is_type);
            } else if constexpr (std::is_same_v<T, ast::BeginsWith>) {
                return condition::both(item, call.path, call.prefix, functions::begins_with);
            } else {
                return condition::both(item, call.path, call.operand, functions::contains);
            }
        },
        function);
}

}  // namespace

namespace ast {

// Not, And and Or descend; the tree's depth is bounded by the parser.
bool Condition::matches(const Item& item) const {
    return std::visit(
        [&item](const auto& node) -> bool {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, Compare>) {
                return condition::compare(item, node.left, node.comparator, node.right);
            } else if constexpr (std::is_same_v<T, Between>) {
                // Both bounds are inclusive, so 1 lies between 1 and 1. When low is greater than
                // high, no subject matches.
                return condition::compare(item, node.subject, Comparator::GreaterOrEqual,
                                          node.low) &&
                       condition::compare(item, node.subject, Comparator::LessOrEqual, node.high);
            } else if constexpr (std::is_same_v<T, In>) {
                for (const auto& candidate : node.candidates) {
                    if (condition::compare(item, node.subject, Comparator::Equal, candidate)) {
                        return true;
                    }
                }
                return false;
            } else if constexpr (std::is_same_v<T, ConditionFunction>) {
                return called(item, node);
            } else if constexpr (std::is_same_v<T, Not>) {
                // Not inverts the final bool, including a false that came from absence: NOT absent
                // = :one is true.
                return !node.condition->matches(item);
            } else if constexpr (std::is_same_v<T, And>) {
                // The right side is skipped once the left decides. Evaluation has no side effects,
                // so this cannot change the result.
                return node.left->matches(item) && node.right->matches(item);
            } else {
                return node.left->matches(item) || node.right->matches(item);
            }
        },
        node);
}

}  // namespace ast

}  // namespace quoravin::services::dynamodb::expression
