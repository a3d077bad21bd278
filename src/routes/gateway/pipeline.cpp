// The gateway's one pipeline: every resolved call, its body read or still to come, passes the
// same stages (verify, prepare, authorize, confirm, respond, record) under the same audit
// capture, request context and decision scope; a read body whose caller may send it nowhere is
// refused before it is decoded, and recorded from its head.
#include <spdlog/spdlog.h>

#include "models/digest.hpp"
#include "models/observability/request_context.hpp"
#include "models/query.hpp"
#include "models/request_parameters.hpp"
#include "routes/gateway/call_facts.hpp"
#include "routes/gateway/decisions.hpp"
#include "routes/gateway/gateway.hpp"
#include "routes/gateway/internal_headers.hpp"
#include "routes/gateway/registry_reads.hpp"
#include "routes/gateway/replies.hpp"
#include "services/context/context.hpp"
#include "services/observability/capture.hpp"
#include "services/observability/observability.hpp"
#include "services/observability/registry/registry.hpp"

namespace quoravin::routes::gateway {

using models::body_stream::StreamReply;
using models::caller_authority::VerifiedIdentity;
using models::chunk_signature::ChunkSignature;

struct GatewayRoute::Call {
    Call(const RawCall& raw, const std::string& request_id,
         const std::optional<std::string>& peer_ip, models::body_stream::BodyReader* stream,
         services::observability::Capture* capture, std::optional<HeadVerified> verified)
        : raw(raw),
          request_id(request_id),
          peer_ip(peer_ip),
          stream(stream),
          capture(capture),
          verified(std::move(verified)) {}

    const RawCall& raw;
    const std::string& request_id;
    const std::optional<std::string>& peer_ip;
    // The body still to come; null when it is in `raw.body`.
    models::body_stream::BodyReader* stream = nullptr;
    services::observability::Capture* capture = nullptr;
    // A caller verified from the head of a buffered call: only its body is checked again.
    std::optional<HeadVerified> verified;
    // The caller verified already, before the body was decoded.
    std::optional<std::optional<VerifiedIdentity>> caller = {};
    bool form = false;

    const models::service::ServiceDescriptor* descriptor = nullptr;
    EndpointHandle endpoint = {};
    AwsRequest request = {};
    // The endpoint has prepared `request` already.
    bool prepared = false;
    // The operation judged for the audit's description, which the request takes once prepared.
    std::shared_ptr<const models::request::Operation> judged = {};
    bool session_bound = false;
    std::optional<VerifiedIdentity> identity = {};
    // The signature chain of an aws-chunked body still to come.
    std::unique_ptr<ChunkSignature> chain = {};
    // The key use to record after a successful call.
    std::optional<std::string> activity = {};
    // What request_finished reads: the request as the endpoint received it.
    std::optional<AwsRequest> outcome = {};
};

namespace {

// The verified caller, passed on to the service in the internal headers.
void forward_identity(AwsRequest& request, const VerifiedIdentity& identity) {
    request.headers[std::string(verified_arn_header)] = identity.arn;
    request.headers[std::string(verified_access_key_header)] = identity.access_key_id;
    if (!identity.user_name.empty()) {
        request.headers[std::string(verified_user_header)] = identity.user_name;
    }
}

}  // namespace

StreamReply GatewayRoute::serve_call(const RawCall& raw, const std::string& request_id,
                                     const std::optional<std::string>& peer_ip,
                                     models::body_stream::BodyReader* stream,
                                     std::optional<HeadVerified> verified,
                                     std::optional<BuiltRequest> built) const {
    auto resolved = resolve(raw, request_id, std::move(built));
    const auto* descriptor =
        resolved.built ? services_.find(resolved.built->request.service.as_str()) : nullptr;
    // A call its caller may make nowhere is refused before its body is decoded.
    std::optional<std::optional<VerifiedIdentity>> caller;
    if (resolved.built) {
        if (!stream) {
            if (auto refused = predecide(raw, *resolved.built, verified, caller)) {
                return refuse_predecided(raw, std::move(*refused), peer_ip, *descriptor);
            }
        }
        decode(*resolved.built);
    }
    // Where the resolved request is itself what the audit would describe, no second one is
    // made (describes_itself); otherwise the description is made apart, only where it is read.
    const bool own_description =
        descriptor && descriptor->audited && describes_itself(*descriptor, *resolved.built, raw);
    // Taken now: the resolution moves into the call.
    auto describe =
        [&, served = resolved.built ? std::optional(resolved.built->request.service) : std::nullopt,
         parameters = resolved.built ? resolved.built->request.parameters : nullptr,
         operation = !resolved.built                     ? nullptr
                     : resolved.built->request.operation ? resolved.built->request.operation
                                                         : resolved.built->judged] {
            auto described = audit_request(raw, request_id, true);
            // The audit reads the parameters the endpoint reads, and the operation judged for
            // the request as prepared.
            if (served && described.service == *served) {
                described.parameters = parameters;
                if (descriptor->audit_prepared && descriptor->classify) {
                    described.operation = operation ? operation : descriptor->classify(described);
                }
            }
            return described;
        };
    const bool audit_on =
        observability_ && (!descriptor || descriptor->audited) && observability_->config().enabled;
    std::optional<AwsRequest> audit;
    if (audit_on && !own_description) audit = describe();
    const AwsRequest* described = own_description && audit_on ? &resolved.built->request
                                  : audit                     ? &*audit
                                                              : nullptr;
    auto capture = described ? audit_capture(observability_, *described, peer_ip) : std::nullopt;

    Call call(raw, request_id, peer_ip, stream, capture ? &*capture : nullptr, std::move(verified));
    call.caller = std::move(caller);
    call.form = form_encoded(raw.header("content-type").value_or(""));
    services::observability::RequestContext context{request_id,
                                                    {},
                                                    described ? described->region.name()
                                                    : own_description
                                                        ? resolved.built->request.region.name()
                                                        : audit_region(raw)};

    auto decisions = std::make_shared<services::observability::DecisionList>();
    auto reply = [&] {
        std::optional<services::observability::ObserverScope> observer;
        if (observability_) observer.emplace(observability_);
        services::observability::ContextScope context_scope(std::move(context));
        // Decisions that services take on the caller's behalf gather here; the capture takes
        // them when the endpoint has answered.
        services::observability::DecisionScope decision_scope(decisions);
        if (!resolved.built) return StreamReply::buffered(refusal(raw, *resolved.refusal, request_id));
        call.descriptor = descriptor;
        call.endpoint = std::move(resolved.built->endpoint);
        call.request = std::move(resolved.built->request);
        call.prepared = resolved.built->prepared;
        // Judged already as the request will be once prepared: while the head was resolved,
        // else for the audit's description.
        call.judged = resolved.built->judged;
        if (!call.judged && audit && descriptor->audit_prepared) call.judged = audit->operation;
        return run_stages(call);
    }();

    // Record: the endpoint hears of the finished call (a call refused before it reached the
    // endpoint as the audit describes it), and the capture takes the decisions and the reply.
    auto& outcome = call.outcome;
    if (!outcome) {
        // A request that describes itself is still as resolved in all that the outcome keeps.
        if (own_description) {
            outcome = outcome_metadata(call.request);
        } else {
            outcome = outcome_metadata(audit ? std::move(*audit) : describe());
        }
        std::erase_if(outcome->headers, [](const auto& header) { return header.first != "host"; });
    }
    record(std::move(*outcome), reply.response, capture ? &*capture : nullptr, decisions->take());
    return reply;
}

void GatewayRoute::record(AwsRequest outcome, const AwsResponse& response,
                          services::observability::Capture* capture,
                          std::vector<models::authorization::TargetDecision> delegated) const {
    if (const auto* finished = endpoint(outcome.service.as_str())) {
        try {
            finished->request_finished(outcome, response);
        } catch (const std::exception& error) {
            spdlog::error("the {} endpoint failed to finish a request: {}",
                          outcome.service.as_str(), error.what());
        }
    }
    if (capture) {
        capture->delegated(std::move(delegated));
        capture->finish(response);
    }
}

std::optional<GatewayRoute::Predecided> GatewayRoute::predecide(
    const RawCall& raw, const BuiltRequest& built, const std::optional<HeadVerified>& verified,
    std::optional<std::optional<VerifiedIdentity>>& caller) const {
    const auto& request = built.request;
    // A body past its bounds is refused as too large first.
    if (!iam_ || request.anonymous || request.parameters) return std::nullopt;
    const auto* descriptor = services_.find(request.service.as_str());
    // Left to the decision after decoding: what the service decides by the body's members, and
    // calls it names only once its endpoint has prepared and judged them (audit_prepared).
    if (!descriptor || descriptor->session_bound || descriptor->item_authorization ||
        descriptor->decides_itself || descriptor->needs_no_decision || descriptor->audit_prepared) {
        return std::nullopt;
    }
    // The caller, as verify would find it.
    std::optional<VerifiedIdentity> identity;
    try {
        identity = verified ? iam_->confirm_declared(raw, verified->identity)
                            : verify_caller(raw, request, false);
    } catch (const AwsError&) {
        return std::nullopt;
    }
    caller = identity;
    if (!identity ||
        !checked_in_full(*iam_, enforcement_, identity, descriptor->always_checked, *descriptor)) {
        return std::nullopt;
    }
    const auto& prefix = descriptor->action_prefix();
    const auto verdict = iam_->refused_everywhere(*identity, prefix, descriptor->resource_policies);
    if (!verdict) return std::nullopt;
    // The operation as the head names it, read without the rest of the body: one its service
    // does not serve is its endpoint's to answer.
    const auto protocol = built.endpoint->protocol(request);
    std::optional<std::string> action;
    if (protocol == models::request::Protocol::Query &&
        (descriptor->form_body_any_type || models::query::form_content(request))) {
        action = models::query::form_value(request.body.view(), "Action");
    }
    Predecided refused;
    refused.head = request;
    refused.head.body = {};
    refused.head.parameters =
        models::request::RequestParameters::of_head(refused.head, protocol, std::move(action));
    const auto operation = registry_reads::operation(refused.head);
    if (!operation ||
        !services::observability::registry::lists(descriptor->name, operation->name)) {
        return std::nullopt;
    }
    refused.identity = std::move(*identity);
    refused.outcome.targets.push_back(
        models::authorization::TargetDecision{prefix + ":" + operation->name, "*", *verdict});
    return refused;
}

StreamReply GatewayRoute::refuse_predecided(
    const RawCall& raw, Predecided refused, const std::optional<std::string>& peer_ip,
    const models::service::ServiceDescriptor& descriptor) const {
    auto& head = refused.head;
    const bool form = form_encoded(raw.header("content-type").value_or(""));
    auto response =
        auth_request_error(models::authorization::not_authorized(), head, form, descriptor.errors);
    // Described as the audit describes a call: in the scope's region.
    if (descriptor.global) head.region = models::region::Region(audit_region(raw));
    const bool audit_on = observability_ && descriptor.audited && observability_->config().enabled;
    auto capture = audit_on ? audit_capture(observability_, head, peer_ip) : std::nullopt;
    if (capture) {
        attribute(*iam_, *capture, refused.identity);
        capture->authorization(std::move(refused.outcome), true);
    }
    auto outcome = outcome_metadata(head);
    std::erase_if(outcome.headers, [](const auto& header) { return header.first != "host"; });
    record(std::move(outcome), response, capture ? &*capture : nullptr, {});
    return StreamReply::buffered(std::move(response));
}

StreamReply GatewayRoute::run_stages(Call& call) const {
    try {
        if (call.request.parameters && call.request.parameters->crowded_body()) {
            throw AwsError("EntityTooLarge",
                           "Request body holds more members than any call of the service takes",
                           413);
        }
        if (call.request.parameters && call.request.parameters->dense_body()) {
            throw models::decoded_bound::too_dense();
        }
        verify(call);
        prepare(call);
        authorize_call(call);
        confirm(call);
    } catch (const AwsError& error) {
        return StreamReply::buffered(
            auth_request_error(error, call.request, call.form, call.descriptor->errors));
    }
    call.outcome = outcome_metadata(call.request);
    const auto service = call.request.service.as_str();
    const auto region = call.request.region.name();
    auto reply = respond_call(call);
    if (call.activity && reply.response.status < 400) {
        try {
            iam_->record_verified_use(call.identity->access_key_id, service, region,
                                      *call.activity);
        } catch (const AwsError& error) {
            spdlog::warn("Cannot persist IAM request activity code={}", error.code);
        }
    }
    return reply;
}

void GatewayRoute::verify(Call& call) const {
    const auto& raw = call.raw;
    auto& request = call.request;
    call.session_bound = call.descriptor->session_bound && call.descriptor->session_bound(request);
    if (call.stream) {
        // The body is still to come: the signature is verified against the payload digest the
        // head declares, and the body against it (or its chunk signatures) while it is read.
        const auto declared = raw.header("x-amz-content-sha256");
        const std::string digest = declared ? std::string(*declared) : models::digest::empty_hash();
        if (request.method == "PUT" && !declared && raw.header("authorization")) {
            throw AwsError("IncompleteSignature",
                           "Streamed signed uploads require a payload digest", 403);
        }
        call.identity = verify_caller(raw, request, call.session_bound, digest);
    } else if (call.caller) {
        call.identity = std::move(*call.caller);
    } else if (call.verified && iam_ && !request.anonymous) {
        // A signature verified from the head is not checked again; the body read since is.
        call.identity = iam_->confirm_declared(raw, std::move(call.verified->identity));
    } else {
        call.identity = verify_caller(raw, request, call.session_bound);
    }
    if (call.identity && call.capture) attribute(*iam_, *call.capture, *call.identity);

    if (!call.stream) return;
    const auto digest = raw.header("x-amz-content-sha256").value_or("");
    if (digest.size() >= 10 && digest.starts_with("STREAMING-")) {
        if (!iam_ || !call.identity) {
            throw AwsError("AccessDenied", "Streaming framing requires verified credentials", 403);
        }
        if (auto made = iam_->chunk_signature(raw)) {
            call.chain = std::make_unique<ChunkSignature>(std::move(*made));
        }
    }
}

void GatewayRoute::prepare(Call& call) const {
    if (call.identity) forward_identity(call.request, *call.identity);
    if (call.peer_ip) call.request.headers[std::string(peer_ip_header)] = *call.peer_ip;
    if (!call.prepared) {
        // An address that cannot be resolved is answered later by the endpoint itself: the
        // request goes on as far as it was rewritten.
        try {
            call.endpoint->prepare_request(call.request);
        } catch (const AwsError&) {
        }
    }
    // The operation is judged once, on the request as prepared; every reader after takes it
    // from the request.
    const auto& classify = call.descriptor->classify;
    if (classify && !call.request.operation) {
        call.request.operation = call.judged ? std::move(call.judged) : classify(call.request);
    }
}

void GatewayRoute::authorize_call(Call& call) const {
    if (!iam_ || call.request.anonymous) return;
    const bool checked = call.session_bound || call.descriptor->always_checked;
    authorize(*iam_, enforcement_, call.request, call.identity, checked, *call.descriptor,
              *call.endpoint, call.capture);
}

void GatewayRoute::confirm(Call& call) const {
    // What the service reads as the caller is the gateway's word, whatever `prepare_request`
    // did with the headers.
    if (call.identity) {
        forward_identity(call.request, *call.identity);
        call.activity = recorded_action(call.request);
    }
    if (call.capture) call.capture->require_intent();
}

StreamReply GatewayRoute::respond_call(Call& call) const {
    // Endpoints encode their own errors; one that lets an exception out still gets an answer in
    // its callers' shape, an unexpected failure as "InternalFailure" naming the endpoint.
    const auto& shape = *call.outcome;
    const auto& service = shape.service.as_str();
    const auto& errors = call.descriptor->errors;
    try {
        if (call.stream) {
            return call.endpoint->respond_stream(std::move(call.request), *call.stream,
                                                 std::move(call.chain));
        }
        return StreamReply::buffered(call.endpoint->respond(std::move(call.request)));
    } catch (const AwsError& error) {
        return StreamReply::buffered(auth_request_error(error, shape, call.form, errors));
    } catch (const std::exception& error) {
        spdlog::error("the {} endpoint failed to answer: {}", service, error.what());
        return StreamReply::buffered(
            auth_request_error(AwsError::internal("The " + service + " endpoint failed to answer"),
                               shape, call.form, errors));
    }
}

}  // namespace quoravin::routes::gateway
