// The outcome of an invocation: what the warm pool's exchange means for the Invoke operation
// (`InvocationResult`) and for services that invoke functions (`FunctionOutcome`). Which answers
// count as function errors, the time-out payload and the log tail. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "models/lambda/invocation.hpp"
#include "services/invocation/function_invocation.hpp"
#include "services/lambda/pool.hpp"

namespace quoravin::services::lambda::outcome {

using models::lambda::InvocationResult;

// The log tail covers this many bytes of the end of the invocation's log.
inline constexpr std::size_t log_tail_bytes = 4096;

// {"errorMessage":message,"errorType":"Sandbox.Timedout"}, compact.
std::string timed_out(std::string_view message);

// No reply: the time-out payload naming `timeout` seconds, a function error "Unhandled". A reply
// with "x-amz-function-error" keeps it; one whose body starts "Task timed out after" or is an
// object with string "errorType" and "errorMessage" is "Unhandled"; the status plays no part.
InvocationResult invocation_result(pool::RuntimeExchange exchange, std::uint32_t timeout,
                                   std::string version);

// The payload as JSON, or the function error with its type and message. Throws
// "ServiceException" (500) "The function runtime returned a payload that is not JSON.".
invocation::FunctionOutcome function_outcome(const InvocationResult& result);

}  // namespace quoravin::services::lambda::outcome
