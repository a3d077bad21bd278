/*
 * Compares and tests pairs of attribute values by first looking at which type each one holds. A
 * pair whose types do not fit gives unordered or false instead of an error, which lets condition
 * evaluation use the results directly. The functions keep no state and expect both values to be
 * present; condition::compare and condition::both filter out absent ones before calling.
 */
#include "services/dynamodb/expression/functions.hpp"

#include <string>
#include <type_traits>
#include <variant>

namespace quoravin::services::dynamodb::expression::functions {

namespace value = models::dynamodb::value;

std::partial_ordering ordering(const value::AttributeValue& left,
                               const value::AttributeValue& right) {
    // Once the left type matches, a right side of another type falls through to the unordered
    // result at the end. Numbers compare by value but strings by bytes, so the string "10" comes
    // before "9".
    if (const auto* a = std::get_if<value::N>(&left.variant())) {
        if (const auto* b = std::get_if<value::N>(&right.variant())) return a->value <=> b->value;
    } else if (const auto* a = std::get_if<value::S>(&left.variant())) {
        if (const auto* b = std::get_if<value::S>(&right.variant())) return a->value <=> b->value;
    } else if (const auto* a = std::get_if<value::B>(&left.variant())) {
        if (const auto* b = std::get_if<value::B>(&right.variant())) return a->value <=> b->value;
    }
    return std::partial_ordering::unordered;
}

}  // namespace quoravin::services::dynamodb::expression::functions

namespace quoravin::services::dynamodb::expression::functions {

namespace {

// T must be a type whose value is a std::string, here S or B. The result points into the attribute
// value.
template <typename T>
const std::string* bytes_if(const value::AttributeValue& value) {
    const auto* held = std::get_if<T>(&value.variant());
    return held == nullptr ? nullptr : &held->value;
}

}  // namespace

bool begins_with(const value::AttributeValue& value, const value::AttributeValue& prefix) {
    const std::string* text = bytes_if<value::S>(value);
    const std::string* start = bytes_if<value::S>(prefix);
    // Both pointers are read again together, so a string never pairs with binary: for an S value
    // and a B prefix, text is null on the second try and the result is false.
    if (text == nullptr || start == nullptr) {
        text = bytes_if<value::B>(value);
        start = bytes_if<value::B>(prefix);
    }
    return text != nullptr && start != nullptr && text->starts_with(*start);
}

bool is_type(const value::AttributeValue& value, const value::AttributeValue& type_name) {
    const auto* name = std::get_if<value::S>(&type_name.variant());
    // The tag must match in full, so "N" does not accept a number set. An unknown type name is
    // simply false.
    return name != nullptr && name->value == value.tag();
}

bool contains(const value::AttributeValue& value, const value::AttributeValue& operand) {
    return std::visit(
        [&operand](const auto& held) -> bool {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, value::S> || std::is_same_v<T, value::B>) {
                const auto* part = std::get_if<T>(&operand.variant());
                // An empty part is found at position 0, so it is contained in every value of the
                // same type.
                return part != nullptr && held.value.find(part->value) != std::string::npos;
            } else if constexpr (std::is_same_v<T, value::L>) {
                for (const auto& element : held.value) {
                    // Compares whole elements at this level only; a match inside a nested list or
                    // map does not count.
                    if (element == operand) return true;
                }
                return false;
            } else if constexpr (std::is_same_v<T, value::SS>) {
                const auto* member = std::get_if<value::S>(&operand.variant());
                return member != nullptr && held.value.contains(member->value);
            } else if constexpr (std::is_same_v<T, value::NS>) {
                const auto* member = std::get_if<value::N>(&operand.variant());
                // Looks up the number, not its spelling, so 1E1 finds a stored 10.
                return member != nullptr && held.value.contains(member->value);
            } else if constexpr (std::is_same_v<T, value::BS>) {
                const auto* member = std::get_if<value::B>(&operand.variant());
                return member != nullptr && held.value.contains(member->value);
            } else {
                // Maps end here as well as N, BOOL and NULL: neither the names nor the values of a
                // map are searched.
                return false;
            }
        },
        value.variant());
}

}  // namespace quoravin::services::dynamodb::expression::functions
