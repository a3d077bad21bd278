// Decoding of the key schema member that a table's and an index's creation both carry, each
// element checked on its own with AWS's wording. Stateless; safe from any thread.
#pragma once

#include <string_view>
#include <vector>

#include "models/dynamodb/key.hpp"
#include "routes/dynamodb/decode/input.hpp"
#include "routes/dynamodb/decode/members.hpp"

namespace quoravin::routes::dynamodb::decode::table {

using members::Checked;
using models::dynamodb::key::KeySchemaElement;

// A key schema list member at `path`: 1 or 2 elements.
Checked<std::vector<KeySchemaElement>> key_schema(const DynamoInput& input, std::string_view member,
                                                  std::string_view path);
Checked<KeySchemaElement> key_element(const DynamoInput& element, std::string_view prefix);

}  // namespace quoravin::routes::dynamodb::decode::table
