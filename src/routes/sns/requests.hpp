// The request layer's operation table of SNS: for each operation it serves, whether it only reads
// and the decoder of its input from the JSON form of its members (the Query form as query_input
// makes it, an in-process caller's object) into the struct the service takes
// (services/sns/requests.hpp). A member's bounds are checked as it is decoded, and what they
// refuse travels with the member, to be raised where the operation reads it. Constant data and
// pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "models/operation_table.hpp"
#include "services/sns/requests.hpp"

namespace quoravin::routes::sns {

using Decoder = services::sns::Request (*)(const nlohmann::json& input);
using Operation = models::operation_table::Operation<Decoder>;

// The row of `name`; null for a name SNS does not serve.
const Operation* operation_named(std::string_view name);
// Every row, in the table's order.
std::span<const Operation> operation_rows();

// The input of `operation` from `input`, or the call's refusal: "InvalidParameter" "Request must
// be an object" for an input that is no JSON object, then the unsupported operation for a name
// SNS does not serve.
services::sns::Member<services::sns::Request> request_of(std::string_view operation,
                                                         const nlohmann::json& input);

}  // namespace quoravin::routes::sns
