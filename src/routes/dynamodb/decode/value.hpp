// Decoding of DynamoDB JSON ({"S": "text"}, {"N": "12.5"}, {"M": {...}}, ...) into the value
// model, with AWS's messages: "SerializationException" for JSON of the wrong shape,
// "ValidationException" for a well-formed value that breaks a rule. Stateless; safe from any
// thread.
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "models/dynamodb/value.hpp"

namespace quoravin::routes::dynamodb::decode::value {

using models::dynamodb::AttributeName;
using models::dynamodb::AttributeValue;
using models::dynamodb::Item;

// At most this many levels of maps and lists nest inside an item attribute; deeper is
// "Nesting Levels have exceeded supported limits".
using models::dynamodb::value::max_nesting;

// One value at `depth` (an item's attributes are at depth 0).
AttributeValue attribute_value(const nlohmann::json& value, std::size_t depth = 0);
// The contents of an "M" whose members lie at `depth`.
std::map<AttributeName, AttributeValue> map(const nlohmann::json& value, std::size_t depth);
// An item or key that the caller has already read as an object: every member at depth 0.
Item item(const nlohmann::json& object);
// A JSON array of values, each at depth 0.
std::vector<AttributeValue> list_of(const nlohmann::json& value);
// The value under "NULL": true (or a true-like string) gives NULL.
AttributeValue null(const nlohmann::json& value);

}  // namespace quoravin::routes::dynamodb::decode::value
