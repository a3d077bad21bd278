// The byte size DynamoDB charges for an item and for one value: the one measure behind every
// size limit, table size and capacity count. Pure and total; safe from any thread.
#pragma once

#include <cstdint>

#include "models/dynamodb/value.hpp"

namespace quoravin::models::dynamodb::size {

// Sum over the attributes of the name's UTF-8 bytes plus the value's size.
std::uint64_t item_bytes(const Item& item);
// The value's size without any attribute name.
std::uint64_t value_bytes(const AttributeValue& value);
// ceil(d / 2) + 1 for d significant digits (zero counts one digit).
std::uint64_t number_bytes(const Number& number);

}  // namespace quoravin::models::dynamodb::size
