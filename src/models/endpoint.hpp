// Endpoint: the request layer of one AWS service, the only face of a service that the gateway
// knows. Built once by the service assembly, held through std::shared_ptr and called by many
// request threads at once, so every implementation must be safe for concurrent use.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/authorization.hpp"
#include "models/body_stream.hpp"
#include "models/chunk_signature.hpp"
#include "models/error.hpp"
#include "models/permission_target.hpp"
#include "models/request.hpp"
#include "models/request_protocol.hpp"


namespace quoravin::models::endpoint {

// The hooks below have defaults, so that a plain service implements `respond` alone. The
// gateway calls them in this order for one request: `handles_host` while it resolves the
// service; `protocol`, once, when it decodes the request's parameters; `prepare_request`
// (S3-family services may see it twice); `streams`; `permission_targets` and `authorization`
// during authorization; `respond`, exactly once; `request_finished`, once, after the reply
// exists.
class Endpoint {
  public:
    virtual ~Endpoint() = default;

    // True when the endpoint claims requests whose Host header (as received) names `host`.
    // Called on every request: cheap and free of side effects.
    virtual bool handles_host(std::string_view host) const;

    // The targets that authorization evaluates for this request, in order. Nothing means the
    // built-in tables decide; an empty list means nothing authorizes the request. Throws
    // AwsError.
    virtual PermissionTargets permission_targets(const AwsRequest& request) const;

    // What the service adds to the decision on one target of the request (`action` on
    // `resource`): the resource's own policies and extra context keys. By default none. Throws
    // AwsError, which ends the whole decision.
    virtual authorization::ResourceAuthorization authorization(
        const AwsRequest& request, std::string_view action, std::string_view resource) const;

    // Called once after the reply exists, with the gateway's copy of the request (its body
    // removed) and the reply.
    virtual void request_finished(const AwsRequest& request, const AwsResponse& response) const;

    // How this endpoint reads the parameters of `request`; the gateway decodes them once with it
    // and every reader of the request shares them. By default the protocol of the request's
    // service (`models::request::request_protocol`).
    virtual models::request::Protocol protocol(const AwsRequest& request) const;

    // Adjusts the request before authorization and dispatch. Must not change `anonymous`.
    // Throws AwsError, which ends the request.
    virtual void prepare_request(AwsRequest& request) const;

    // True when the endpoint wants this request's body as a stream instead of whole. An
    // implementation that can answer true must also serve the streamed form.
    virtual bool streams(const AwsRequest& request) const;

    // Answers a request for which `streams` was true, its body still unread in `body`; `chain`
    // is the signature chain of a chunk-signed (aws-chunked) body. The default reads the body
    // whole and answers through `respond`. Never throws.
    virtual models::body_stream::StreamReply respond_stream(
        AwsRequest request, models::body_stream::BodyReader& body,
        std::unique_ptr<chunk_signature::ChunkSignature> chain) const;

    // Answers the request. Never throws: every service error comes back encoded in the
    // protocol's shape.
    virtual AwsResponse respond(AwsRequest request) const = 0;
};

// The body of an endpoint's `respond`, which must never let an exception out: runs `answer`; an
// AwsError it throws is encoded by `encode` (the endpoint's own error encoder), and any other
// exception becomes "InternalFailure" (500) naming `step`.
template <class Answer, class Encode>
AwsResponse guarded_answer(std::string_view step, Answer&& answer, Encode&& encode) {
    try {
        return answer();
    } catch (const AwsError& error) {
        return encode(error);
    } catch (const std::exception&) {
        return encode(AwsError::internal(std::string(step) + " failed"));
    }
}

}  // namespace quoravin::models::endpoint
