// The text of DynamoDB values as a Kinesis destination's records carry them, written straight
// into the record's buffer (no JSON tree in between): compact DynamoDB JSON with members in byte
// order of their names, as nlohmann::json::dump writes the same values. Pure functions; safe
// from any thread.
#pragma once

#include <string>
#include <string_view>

#include "models/dynamodb/value.hpp"

namespace quoravin::services::dynamodb::kinesis::record_text {

// How binary values are written: once (AttributeValue::to_json) or twice (`attribute`).
enum class Binary { once, twice };

void append_value(std::string& out, const models::dynamodb::AttributeValue& value, Binary binary);
// An object from attribute name to value.
void append_item(std::string& out, const models::dynamodb::Item& item, Binary binary);

}  // namespace quoravin::services::dynamodb::kinesis::record_text
