// The gateway's own replies: its JSON error, the rendering of a refused request in the shape the
// addressed service's clients expect, the outcome copy of a request handed to `request_finished`,
// and the conversion of an AwsResponse into the HTTP reply. Stateless, safe from any thread.
#pragma once

#include <string_view>

#include "models/error.hpp"
#include "models/request.hpp"
#include "models/service_descriptor.hpp"
#include "routes/server/message.hpp"

namespace quoravin::routes::gateway {

// The error in the gateway's JSON form: the error's status, "application/json", the compact body
// {"__type": code, "message": message} (the detail is not rendered), and the headers
// "x-amzn-requestid" and "x-amzn-errortype" (the code).
AwsResponse gateway_error(const AwsError& error, std::string_view request_id);

// The error as a query-protocol XML document without namespace, with the request id also in the
// "x-amzn-requestid" header: how the gateway answers a form-encoded caller.
AwsResponse query_error(const AwsError& error, std::string_view request_id);

// True when the call's "content-type" begins with "application/x-www-form-urlencoded" (exactly,
// case-sensitive): the caller speaks the query protocol.
bool form_encoded(std::string_view content_type);

// An authentication or authorization failure in the shape that the clients of the request's
// service read (`shape`, from its descriptor), with the request's id: the service's own error
// document when it has one; query XML for form-encoded callers and services that always answer
// so; the gateway's JSON error otherwise (with the CRC-32 header where the shape asks).
// "AccessDenied" is re-coded as the shape says ("AccessDeniedException" for JSON callers by
// default) and "SignatureDoesNotMatch" to JSON callers as the shape's `signature_mismatch`
// (code and status); every other code, the message, status and detail stay.
AwsResponse auth_request_error(const AwsError& error, const AwsRequest& request, bool form,
                               const models::service::ErrorShape& shape);

// The copy of a request that `request_finished` receives: the body emptied, only the "versionId"
// query pairs and only the "host" and "x-quoravin-verified-arn" headers kept.
AwsRequest outcome_metadata(const AwsRequest& request);

// The HTTP reply of a response: the status (500 unless 100 to 999), "content-type", then the
// response's headers in order, then the body; a severed response stays severed. A header that
// HTTP cannot carry (a name that is not a token, a value with CR, LF or NUL) is never sent: the
// reply becomes 500 "InternalFailure" naming the header.
server::HttpResponse into_http(const AwsResponse& response);
// The HTTP reply of a streamed call: as above, with the streamed body in place of the buffered
// one. A status outside 100 to 999 or a header HTTP cannot carry never goes out: the answer is
// then 500 "InternalFailure" with "x-amz-request-id" `request_id`, and the body is dropped.
server::HttpResponse into_http(models::body_stream::StreamReply reply,
                               std::string_view request_id);

}  // namespace quoravin::routes::gateway
