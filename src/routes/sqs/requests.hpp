// The request layer's operation table of SQS: for each operation it serves, whether it only reads
// and the decoder of its input from the JSON form of its members (the JSON protocol's body, the
// Query form as query_input makes it, an in-process caller's object) into the struct the service
// takes (services/sqs/requests.hpp). A member's bounds are checked as it is decoded, and what
// they refuse travels with the member, to be raised where the operation reads it. Constant data
// and pure functions; safe from any thread.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "models/operation_table.hpp"
#include "services/sqs/requests.hpp"

namespace quoravin::routes::sqs {

using Decoder = services::sqs::Request (*)(const std::shared_ptr<const nlohmann::json>& input);
using Operation = models::operation_table::Operation<Decoder>;

// The row of `name`; null for a name SQS does not serve.
const Operation* operation_named(std::string_view name);
// Every row, in the table's order.
std::span<const Operation> operation_rows();

// The input of `operation` from `input`, or the call's refusal: "InvalidParameterValue"
// "Request must be an object" for an input that is no JSON object, then the unsupported
// operation ("The action NAME is not supported by sqs") for a name SQS does not serve. The
// attribute maps of the messages it sends share `input`, which is not copied.
services::sqs::Member<services::sqs::Request> request_of(
    std::string_view operation, const std::shared_ptr<const nlohmann::json>& input);

}  // namespace quoravin::routes::sqs
