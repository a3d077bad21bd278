/*
 * Carries an Invoke request from its headers to its reply. `handle` reads both steering headers,
 * picks the body bound from the invocation type, and then makes one of three service calls. Dry
 * and queued runs share the reply without a payload, and the synchronous run goes through
 * `answer`.
 */
#include "routes/lambda/invoke.hpp"

#include "models/violations.hpp"
#include "services/lambda/errors.hpp"
#include "services/lambda/invocations.hpp"

namespace quoravin::routes::lambda::invoke {

namespace {

constexpr const char* json_type = "application/json";

// The bound appears in the text, so the same error reads 262144 for an Event and 6291456 for the
// other types.
AwsError too_large(std::size_t bound) {
    return AwsError("RequestEntityTooLargeException",
                    "Request must be smaller than " + std::to_string(bound) +
                        " bytes for the Invoke operation",
                    413);
}

}  // namespace

// Values are compared exactly, case included: "tail" is an error, not a request for the log.
bool log_requested(const AwsRequest& request) {
    const auto value = request.header("x-amz-log-type");
    if (!value || *value == "None") return false;
    if (*value == "Tail") return true;
    throw services::lambda::errors::validation(models::violations::detected(
        models::violations::enumerated(*value, "logType", {"None", "Tail"})));
}

InvocationType invocation_type(const AwsRequest& request) {
    const auto value = request.header("x-amz-invocation-type");
    if (!value || *value == "RequestResponse") return InvocationType::RequestResponse;
    if (*value == "Event") return InvocationType::Event;
    if (*value == "DryRun") return InvocationType::DryRun;
    throw services::lambda::errors::validation(
        models::violations::detected(models::violations::enumerated(
            *value, "invocationType", {"Event", "RequestResponse", "DryRun"})));
}

AwsResponse empty(const AwsRequest& request, std::uint16_t status, const std::string& version) {
    AwsResponse response(status, json_type, Body());
    response.with_header("x-amzn-requestid", request.request_id);
    response.with_header("x-amz-executed-version", version);
    return response;
}

// The result is taken by value so that the payload and header texts can be moved out of it.
AwsResponse answer(const AwsRequest& request, models::lambda::InvocationResult result) {
    AwsResponse response(200, json_type, Body(std::move(result.payload)));
    response.with_header("x-amzn-requestid", request.request_id);
    response.with_header("x-amz-executed-version", std::move(result.executed_version));
    // A function that failed still answers 200; this header is what tells the caller that the
    // payload describes an error.
    if (result.function_error) {
        response.with_header("x-amz-function-error", std::move(*result.function_error));
    }
    if (result.log_result) response.with_header("x-amz-log-result", std::move(*result.log_result));
    return response;
}

AwsResponse handle(const services::lambda::Invocations& invocations, const AwsRequest& request,
                   const models::lambda::FunctionRef& reference) {
    // Read for each type, although just the synchronous call uses it, so an invalid log type is
    // also refused on an Event or a DryRun.
    const bool tail = log_requested(request);
    const auto type = invocation_type(request);
    const auto bound = type == InvocationType::Event ? max_event_payload : max_sync_payload;
    // A body exactly at the bound passes. One of 300,000 bytes runs synchronously but gets the 413
    // as an Event.
    if (request.body.size() > bound) throw too_large(bound);
    switch (type) {
        case InvocationType::DryRun:
            return empty(request, 204, invocations.dry_run(request.region, reference, request.body.view()));
        case InvocationType::Event:
            return empty(request, 202,
                         invocations.invoke_event(request.region, reference, request.body.view(),
                                              request.request_id));
        case InvocationType::RequestResponse:
            // Leaves the switch for the synchronous call below; the other two cases have already
            // returned.
            break;
    }
    // The SDKs send a call that failed again, each attempt with the call's invocation id.
    const auto call = request.header("amz-sdk-invocation-id");
    // An empty string stands for a request without an invocation id.
    return answer(request, invocations.invoke_call(request.region, reference, request.body.view(),
                                               tail, request.request_id, call.value_or("")));
}

}  // namespace quoravin::routes::lambda::invoke
