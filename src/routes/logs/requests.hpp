// The CloudWatch Logs request layer's operation table and its decoding of a call's members (the
// JSON 1.1 body) into the inputs the service takes (services/logs/requests.hpp): for each
// operation, whether it only reads, whether it is served, and the decoder of its input. A
// member's bounds are checked as it is decoded, and what they refuse travels with the member, to
// be raised where the operation reads it. Constant data and pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "models/operation_table.hpp"
#include "routes/json_input.hpp"
#include "services/logs/requests.hpp"

namespace quoravin::routes::logs {

// Decodes a JSON object's members into the operation's input.
using Decoder = services::logs::Request (*)(const json_input::JsonInput& members);
// A served row has a decoder; a row without one names an operation that needs an adapter this
// emulator has not, and is refused.
using Operation = models::operation_table::Operation<Decoder>;

// The row of `name`, compared exactly; null for a name outside the table.
const Operation* operation_named(std::string_view name);
// Every row, in the table's order.
std::span<const Operation> operation_rows();

// The input of `operation` from `members`. Throws, in this order: "SerializationException" "The
// request body must be a JSON object", "UnknownOperationException" for a name outside the table,
// "UnsupportedOperationException" for a refused one.
services::logs::Request request_of(std::string_view operation, const nlohmann::json& members);
// As above, of a request body already read as an object (not copied).
services::logs::Request request_of_body(std::string_view operation,
                                        const json_input::JsonInput& body);

// The group `members` names (no group for members that are no JSON object).
services::logs::NamedGroup named_group(const nlohmann::json& members);

}  // namespace quoravin::routes::logs
