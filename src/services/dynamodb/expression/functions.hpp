// The functions of the expression language over literal values. Pure functions, safe from any
// thread.
#pragma once

#include <compare>

#include "models/dynamodb/value.hpp"

namespace quoravin::services::dynamodb::expression::functions {

// The order of two values that can be ordered: number with number (numerically), string with
// string and binary with binary (by unsigned bytes, a prefix first). Any other pair is unordered.
std::partial_ordering ordering(const models::dynamodb::value::AttributeValue& left,
                               const models::dynamodb::value::AttributeValue& right);

}  // namespace quoravin::services::dynamodb::expression::functions
