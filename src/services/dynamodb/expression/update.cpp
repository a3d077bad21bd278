/*
 * Computes the item that an update expression produces. UpdateExpression::apply first works out
 * the SET values against the original item, then edits a copy: SET writes, REMOVE, ADD and DELETE,
 * in that order. ADD and DELETE also read their current value from the original and write only the
 * result to the copy. A last check refuses touched attributes that nest too deeply. Failures are
 * thrown, and since only the copy is edited, a failing update leaves nothing half done.
 */
#include "services/dynamodb/expression/update.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/expression/document.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::expression {

namespace value = models::dynamodb::value;
namespace messages = models::dynamodb::messages;

namespace update {

namespace {

AwsError wrong_type() {
    return AwsError("ValidationException",
                    "An operand in the update expression has an incorrect data type", 400);
}

AwsError missing_attribute() {
    return AwsError(
        "ValidationException",
        "The provided expression refers to an attribute that does not exist in the item", 400);
}

// Number::plus reports failure as a value, which is turned into an exception here. For example,
// 9E125 + 9E125 overflows and throws instead of storing a rounded or clipped number.
Number sum(const Number& left, const Number& right) {
    auto result = Number::plus(left, right);
    if (const auto* error = std::get_if<models::dynamodb::NumberError>(&result)) {
        throw messages::invalid_number(*error, "");
    }
    return std::get<Number>(result);
}

// The reference points into `held`, so the caller must keep that value alive while using the
// number.
const Number& number_of(const AttributeValue& held) {
    const auto* number = std::get_if<value::N>(&held.variant());
    if (number == nullptr) throw wrong_type();
    return number->value;
}

}  // namespace

AttributeValue operand_value(const Item& item, const ast::UpdateOperand& operand) {
    return std::visit(
        [&item](const auto& node) -> AttributeValue {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, ast::Path>) {
                const auto* held = document::value_at(item, node);
                if (held == nullptr) throw missing_attribute();
                return *held;
            } else if constexpr (std::is_same_v<T, ast::Value>) {
                return *node;
            } else if constexpr (std::is_same_v<T, ast::IfNotExists>) {
                const auto* held = document::value_at(item, node.path);
                // The fallback is evaluated only when the path names nothing, so a missing
                // attribute inside an unused fallback does not throw.
                if (held != nullptr) return *held;
                return operand_value(item, *node.fallback);
            } else {
                // Both operands are evaluated before either type is checked, so a missing
                // attribute in the second is reported ahead of a wrong type in the first. Both are
                // copies, which is why the elements can be moved out of the second without
                // touching the item, even when both name the same list.
                AttributeValue first = operand_value(item, *node.first);
                AttributeValue second = operand_value(item, *node.second);
                auto* head = std::get_if<value::L>(&first.variant());
                auto* tail = std::get_if<value::L>(&second.variant());
                if (head == nullptr || tail == nullptr) throw wrong_type();
                head->value.insert(head->value.end(), std::make_move_iterator(tail->value.begin()),
                                   std::make_move_iterator(tail->value.end()));
                return first;
            }
        },
        operand.node);
}

AttributeValue value(const Item& item, const ast::SetValue& set_value) {
    if (const auto* single = std::get_if<ast::UpdateOperand>(&set_value)) {
        return operand_value(item, *single);
    }
    const auto* plus = std::get_if<ast::Plus>(&set_value);
    const auto* minus = std::get_if<ast::Minus>(&set_value);
    // If there is no single operand and no Plus, the value has to be a Minus. Another alternative
    // in SetValue would make this dereference a null pointer.
    const ast::UpdateOperand& left = plus != nullptr ? plus->left : minus->left;
    const ast::UpdateOperand& right = plus != nullptr ? plus->right : minus->right;
    // Named locals, because number_of returns references into them that sum still reads below.
    const AttributeValue a = operand_value(item, left);
    const AttributeValue b = operand_value(item, right);
    const Number& first = number_of(a);
    const Number& second = number_of(b);
    // A difference is a sum with the right side negated: 0.1 - 1 becomes 0.1 + (-1) = -0.9, so
    // both share one overflow check.
    return AttributeValue(value::N{sum(first, minus != nullptr ? second.negated() : second)});
}

void add(const Item& old_item, Item& working, const ast::SetChange& change) {
    const auto* current = document::value_at(old_item, change.path);
    // Starts from the operand, so a missing target skips the visit and stores it unchanged.
    // Otherwise the operand's type picks the branch, and the current value must match it.
    AttributeValue result = *change.value;
    if (current != nullptr) {
        std::visit(
            [current](auto& added) {
                using T = std::decay_t<decltype(added)>;
                if constexpr (std::is_same_v<T, value::N>) {
                    added.value = sum(number_of(*current), added.value);
                } else if constexpr (std::is_same_v<T, value::SS> || std::is_same_v<T, value::NS> ||
                                     std::is_same_v<T, value::BS>) {
                    const auto* held = std::get_if<T>(&current->variant());
                    if (held == nullptr) throw wrong_type();
                    // Held members are merged into the operand's set and duplicates collapse: {x,
                    // z} joined with {x, y} gives {x, y, z}.
                    added.value.insert(held->value.begin(), held->value.end());
                } else {
                    throw wrong_type();
                }
            },
            result.variant());
    }
    document::put_member(working, document::steps_of(change.path), std::move(result));
}

void delete_(const Item& old_item, Item& working, const ast::SetChange& change) {
    const auto* current = document::value_at(old_item, change.path);
    // Returns before the operand's type is looked at, so a missing target is no error.
    if (current == nullptr) return;
    AttributeValue result = *current;
    // Unlike add, this starts from the held value, and its type picks the branch. Members that are
    // not held are skipped: {x, y} less {x, z} leaves {y}.
    const bool emptied = std::visit(
        [&change](auto& held) -> bool {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, value::SS> || std::is_same_v<T, value::NS> ||
                          std::is_same_v<T, value::BS>) {
                const auto* taken = std::get_if<T>(&change.value->variant());
                if (taken == nullptr) throw wrong_type();
                for (const auto& member : taken->value) held.value.erase(member);
                return held.value.empty();
            } else {
                throw wrong_type();
            }
        },
        result.variant());
    // DynamoDB has no empty sets, so an emptied one must be removed rather than written back.
    if (emptied) {
        document::remove_member(working, document::steps_of(change.path));
    } else {
        document::put_member(working, document::steps_of(change.path), std::move(result));
    }
}

}  // namespace update

namespace ast {

namespace {

// Element by element; a name before an index, names by bytes, indexes by number; a prefix first.
bool path_less(const Path& a, const Path& b) {
    return std::lexicographical_compare(a.elements.begin(), a.elements.end(), b.elements.begin(),
                                        b.elements.end());
}

}  // namespace

Item UpdateExpression::apply(const Item& item) const {
    std::vector<std::pair<const Path*, AttributeValue>> assigned;
    assigned.reserve(set.size());
    // The values are computed before the first write, so SET a = b, b = a swaps the two instead of
    // copying one over the other.
    for (const auto& assignment : set) {
        assigned.emplace_back(&assignment.path, update::value(item, assignment.value));
    }
    // An index past the end of a list appends, so writes go in ascending order: with three
    // elements, l[5] and l[7] land at 3 and 4 in that order, however the expression lists them.
    std::stable_sort(assigned.begin(), assigned.end(),
                     [](const auto& a, const auto& b) { return path_less(*a.first, *b.first); });
    std::vector<const Path*> removed;
    removed.reserve(remove.size());
    for (const auto& path : remove) removed.push_back(&path);
    // Removal runs from the highest index down, because each removal shifts the later elements.
    // For five[1], five[3] it takes e3, then e1. The other way round, index 3 would by then hold
    // e4.
    std::stable_sort(removed.begin(), removed.end(),
                     [](const Path* a, const Path* b) { return path_less(*b, *a); });

    Item working = item;
    for (auto& [path, assigned_value] : assigned) {
        document::put_member(working, document::steps_of(*path), std::move(assigned_value));
    }
    for (const Path* path : removed) document::remove_member(working, document::steps_of(*path));
    for (const auto& change : add) update::add(item, working, change);
    for (const auto& change : delete_) update::delete_(item, working, change);
    // A value set inside another nests below it, so the result can nest deeper than anything
    // the request gave or the item held; only the touched attributes can have grown.
    for (const auto& name : touched()) {
        const auto found = working.find(name);
        // A touched attribute may be gone by now, through REMOVE or an emptied set, so absence is
        // accepted.
        if (found != working.end() && !value::nests_within(found->second)) {
            throw messages::nesting_levels();
        }
    }
    return working;
}

}  // namespace ast

}  // namespace quoravin::services::dynamodb::expression
