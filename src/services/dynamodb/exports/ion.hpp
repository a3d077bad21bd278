// Ion text of DynamoDB values as exports write them: values, items (members), numbers and single
// characters. Stateless functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "models/dynamodb/value.hpp"

namespace quoravin::services::dynamodb::exports::ion {

// One attribute value; sets as "$dynamodb_SS::[…]", "$dynamodb_NS::[…]", "$dynamodb_BS::[…]".
void value(const models::dynamodb::AttributeValue& attribute, std::string& out);
// An item (or map) as "{" name:value,… "}" in ascending name order; names quoted.
void members(const models::dynamodb::Item& item, std::string& out);
// The number's canonical text with a trailing "." when it has no point.
void decimal(const models::dynamodb::Number& number, std::string& out);
// One character of a quoted text: control characters, quote and backslash escaped.
void escape(char character, std::string& out);

// The same, as a returned text (tests and one-off callers).
std::string value(const models::dynamodb::AttributeValue& attribute);

}  // namespace quoravin::services::dynamodb::exports::ion
