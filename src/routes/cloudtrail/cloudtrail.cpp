/*
 * Answers a LookupEvents call: respond checks method, path and target, takes the shared JSON
 * decoding, turns it into input with lookup_events and looks that up in the event history for the
 * region of the request. These steps run under guarded_answer, which hands an AwsError to
 * error_reply.
 */
#include "routes/cloudtrail/cloudtrail.hpp"

#include "models/request_parameters.hpp"
#include "routes/cloudtrail/requests.hpp"
#include "routes/protocol/reply.hpp"
#include "services/cloudtrail/event_history.hpp"

namespace quoravin::routes::cloudtrail {

namespace {

// Built on the first call and shared afterwards, so success and error replies use one content
// type.
const protocol::reply::JsonReply& trail_reply() {
    static const protocol::reply::JsonReply reply{"application/x-amz-json-1.1"};
    return reply;
}

// The JSON error document without "x-amzn-errortype".
AwsResponse error_reply(const AwsError& error, const std::string& request_id) {
    const auto body = protocol::reply::error_document(error, protocol::reply::ErrorDetail::dropped);
    return AwsResponse(error.status, trail_reply().content_type(), protocol::reply::json_text(body))
        .with_header("x-amzn-requestid", request_id);
}

}  // namespace

CloudTrailEndpoint::CloudTrailEndpoint(
    std::shared_ptr<const services::cloudtrail::EventHistory> history)
    : history_(std::move(history)) {}

AwsResponse CloudTrailEndpoint::respond(AwsRequest request) const {
    const auto request_id = request.request_id;
    return models::endpoint::guarded_answer(
        "CloudTrail LookupEvents",
        [&] {
            auto target = request.header("x-amz-target");
            // A missing header leaves the target empty, which differs from lookup_target and is
            // refused like another operation.
            if (request.method != "POST" || request.path != "/" || target != lookup_target) {
                throw AwsError("UnsupportedOperationException",
                               "Only CloudTrail LookupEvents is implemented", 400);
            }
            // The body as the gateway decoded it for every reader of the request.
            const auto decoded =
                models::request::parameters_of(request, models::request::Protocol::Json);
            // Stops a body that gave no JSON; JSON that is not an object is refused later, by
            // lookup_events, with the same code.
            if (!decoded->json()) {
                throw AwsError("InvalidLookupAttributesException", "Invalid JSON request", 400);
            }
            auto result = history_->lookup(request.region.name(), lookup_events(*decoded->json()));
            return trail_reply().success(request_id, result);
        },
        [&](const AwsError& error) { return error_reply(error, request_id); });
}

}  // namespace quoravin::routes::cloudtrail
