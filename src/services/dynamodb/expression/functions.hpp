// The functions of the expression language over values: the order of comparisons and the tests
// behind begins_with, attribute_type and contains. Pure, allocation-free functions, safe from any
// thread; a pair of values of the wrong types answers false (or unordered), never an error.
#pragma once

#include <compare>
#include <string_view>

#include "models/dynamodb/value.hpp"

namespace quoravin::services::dynamodb::expression::functions {

// The order of two values that can be ordered: number with number (numerically), string with
// string and binary with binary (by unsigned bytes, a prefix first). Any other pair is unordered.
std::partial_ordering ordering(const models::dynamodb::value::AttributeValue& left,
                               const models::dynamodb::value::AttributeValue& right);

// Both S or both B, and the prefix's bytes start the value's.
bool begins_with(const models::dynamodb::value::AttributeValue& value,
                 const models::dynamodb::value::AttributeValue& prefix);

// The type name is an S holding the value's tag ("S", "N", ..., "BS"), byte for byte.
bool is_type(const models::dynamodb::value::AttributeValue& value,
             const models::dynamodb::value::AttributeValue& type_name);

// A substring of S, a byte run of B, an equal element of L, a member of SS, NS or BS.
bool contains(const models::dynamodb::value::AttributeValue& value,
              const models::dynamodb::value::AttributeValue& operand);

}  // namespace quoravin::services::dynamodb::expression::functions
