// The Invoke operation's side of HTTP: the two headers that steer an invocation, the body bounds,
// and the replies. Pure functions but `handle`, which runs the invocation on the service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "models/error.hpp"
#include "models/lambda/function.hpp"
#include "models/lambda/invocation.hpp"
#include "models/request.hpp"

namespace quoravin::services::lambda {
class Invocations;
}

namespace quoravin::routes::lambda::invoke {

enum class InvocationType { RequestResponse, Event, DryRun };

// The largest bodies of a synchronous (or dry) and of a queued invocation.
inline constexpr std::size_t max_sync_payload = 6'291'456;
inline constexpr std::size_t max_event_payload = 262'144;

// "x-amz-log-type": absent or "None" is false, "Tail" true; anything else is the
// "ValidationException" naming the value.
bool log_requested(const AwsRequest& request);
// "x-amz-invocation-type": absent or "RequestResponse", "Event", "DryRun"; anything else is the
// "ValidationException" naming the value.
InvocationType invocation_type(const AwsRequest& request);
// The reply of an Event (202) or a DryRun (204): no body, the request id and executed version.
AwsResponse empty(const AwsRequest& request, std::uint16_t status, const std::string& version);
// The reply of a synchronous invocation: 200 with the payload as it came, the request id, the
// executed version, then the function error and the log tail when the result has them.
AwsResponse answer(const AwsRequest& request, models::lambda::InvocationResult result);

// Reads the headers, checks the body's size for the invocation type, and runs it.
AwsResponse handle(const services::lambda::Invocations& invocations, const AwsRequest& request,
                   const models::lambda::FunctionRef& reference);

}  // namespace quoravin::routes::lambda::invoke
