#include "services/dynamodb/expression/functions.hpp"

namespace quoravin::services::dynamodb::expression::functions {

namespace value = models::dynamodb::value;

std::partial_ordering ordering(const value::AttributeValue& left,
                               const value::AttributeValue& right) {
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
