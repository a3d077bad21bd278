#include "routes/gateway/gateway.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "models/error.hpp"
#include "models/ip_network.hpp"
#include "models/observability/request_context.hpp"
#include "models/request_parameters.hpp"
#include "models/scope.hpp"
#include "routes/cors/open_cors.hpp"
#include "routes/gateway/decisions.hpp"
#include "routes/gateway/health.hpp"
#include "routes/gateway/internal_headers.hpp"
#include "routes/gateway/replies.hpp"
#include "routes/partitions.hpp"
#include "routes/s3/post.hpp"
#include "services/iam/authentication/activity.hpp"
#include "services/iam/authentication/identity.hpp"
#include "services/iam/authentication/signature/chunk_signature.hpp"
#include "services/iam/authentication/signature/primitives.hpp"
#include "services/iam/directory.hpp"
#include "services/observability/context.hpp"
#include "services/observability/observability.hpp"
#include "services/partitions/admission.hpp"
#include "services/s3/operation.hpp"

namespace quoravin::routes::gateway {

namespace {

using models::config::IamEnforcement;
using services::iam::authentication::VerifiedIdentity;

// True for the S3 operations "CreateSession" and "WriteGetObjectResponse": they hand out or
// answer with data on a verified caller's behalf, so they never run for an unverified one.
bool session_operation(const AwsRequest& request) {
    if (!one_of(request.service.as_str(), {"s3", "s3express", "s3-outposts", "s3-object-lambda"}))
        return false;
    try {
        const auto name = services::s3::operation::classify(request).name;
        return name == "CreateSession" || name == "WriteGetObjectResponse";
    } catch (const AwsError&) {
        return false;  // no S3 operation at all: the S3 front refuses it
    }
}

constexpr std::string_view observability_status_path = "/_quoravin/observability/status";
constexpr std::string_view observability_redrive_prefix = "/_quoravin/observability/redrive/";

bool observability_admin_path(std::string_view path) {
    return path == observability_status_path ||
           (path.size() > 32 && path.starts_with(observability_redrive_prefix));
}

AwsError identity_required() {
    return AwsError("AccessDenied", "A verified identity is required", 403);
}

AwsError entity_too_large() {
    return AwsError("EntityTooLarge", "Request body exceeds limit", 413);
}

// What a body that could not be read answers: too slow, or too large (also for a body that broke
// off: nobody reads that answer).
AwsError body_failure(const server::BodyError& error) {
    if (error.kind() == server::BodyError::Kind::timed_out) {
        return AwsError("RequestTimeout",
                        "Your socket connection to the server was not read from or written to "
                        "within the timeout period.",
                        400);
    }
    return entity_too_large();
}

bool is_signed(const RawCall& call) {
    if (call.header("authorization")) return true;
    return std::any_of(call.query.begin(), call.query.end(),
                       [](const auto& pair) { return pair.first == "X-Amz-Credential"; });
}

// Whether the call's credential scope names DynamoDB (unchecked: only the body bound follows).
bool names_dynamodb(const RawCall& call) {
    std::optional<std::string_view> credential;
    for (const auto& [name, value] : call.query) {
        if (name == "X-Amz-Credential") credential = value;
    }
    try {
        return models::scope::CredentialScope::parse(call.header("authorization"), credential)
                   .service == "dynamodb";
    } catch (const AwsError&) {
        return false;
    }
}

// The verified caller, passed on to the service in the internal headers.
void forward_identity(AwsRequest& request, const VerifiedIdentity& identity) {
    request.headers[std::string(verified_arn_header)] = identity.arn;
    request.headers[std::string(verified_access_key_header)] = identity.access_key_id;
    if (!identity.user_name.empty()) {
        request.headers[std::string(verified_user_header)] = identity.user_name;
    }
}

// The last steps before an authorized call reaches its endpoint: the verified caller stated
// again (what the service reads as the caller is the gateway's word, whatever `prepare_request`
// did with the headers) and the audit intent required. Gives the activity to record after a
// successful call; throws the capture's refusal.
std::optional<std::string> confirm_call(AwsRequest& request,
                                        const std::optional<VerifiedIdentity>& identity,
                                        services::observability::Capture* capture) {
    std::optional<std::string> activity;
    if (identity) {
        forward_identity(request, *identity);
        activity = services::iam::authentication::activity::recorded_action(request);
    }
    if (capture) capture->require_intent();
    return activity;
}

// The endpoint's answer. Endpoints encode their own errors; one that lets an exception out
// still gets an answer in its callers' shape (`shape` describes the request: its service and
// id), an unexpected failure as "InternalFailure" naming the endpoint.
AwsResponse respond(const models::endpoint::Endpoint& endpoint, AwsRequest request, const AwsRequest& shape,
                    bool form) {
    try {
        return endpoint.respond(std::move(request));
    } catch (const AwsError& error) {
        return auth_request_error(error, shape, form);
    } catch (const std::exception& error) {
        const auto& service = shape.service.as_str();
        spdlog::error("the {} endpoint failed to answer: {}", service, error.what());
        return auth_request_error(
            AwsError::internal("The " + service + " endpoint failed to answer"), shape, form);
    }
}

}  // namespace

GatewayRoute::GatewayRoute(EndpointTable endpoints, models::region::RegionCatalog regions,
                           services::ids::IdSourceHandle ids)
    : endpoints_(std::move(endpoints)), regions_(std::move(regions)), ids_(std::move(ids)) {}

GatewayRoute& GatewayRoute::with_observability(
    std::shared_ptr<const services::observability::Observability> hub) {
    observability_ = std::move(hub);
    return *this;
}

GatewayRoute& GatewayRoute::with_iam(std::shared_ptr<const services::iam::directory::Iam> iam,
                                     IamEnforcement mode) {
    iam_ = std::move(iam);
    enforcement_ = mode;
    return *this;
}

GatewayRoute& GatewayRoute::with_body_memory(std::uint64_t capacity,
                                             models::body_stream::FlowFloor floor) {
    body_memory_ = std::make_shared<const BodyMemory>(capacity, floor);
    return *this;
}

GatewayRoute& GatewayRoute::with_routes(server::Router routes) {
    routes_ = std::move(routes);
    return *this;
}

GatewayRoute& GatewayRoute::with_partitions(
    std::shared_ptr<const partitions::PartitionRoute> route,
    std::shared_ptr<const services::partitions::admission::ClientAdmission> admission) {
    partition_route_ = std::move(route);
    admission_ = std::move(admission);
    return *this;
}

server::Router GatewayRoute::router(std::shared_ptr<const GatewayRoute> route) {
    server::Router router;
    router.merge(route->routes_);
    router.fallback(
        [route](server::HttpRequest& http) { return route->serve_cross_origin(http); });
    return router;
}

const models::endpoint::Endpoint* GatewayRoute::endpoint(std::string_view name) const {
    auto it = endpoints_.find(name);
    return it == endpoints_.end() ? nullptr : it->second.get();
}

bool GatewayRoute::owns_host(std::string_view name, const RawCall& call) const {
    auto host = call.header("host");
    if (!host) return false;
    const auto* owner = endpoint(name);
    return owner != nullptr && owner->handles_host(*host);
}

server::HttpResponse GatewayRoute::serve_aws(server::HttpRequest& http) const {
    std::optional<std::string> peer_ip;
    if (http.peer && !http.peer->ip.empty()) peer_ip = http.peer->ip;

    auto call = raw_call_from_head(http);
    // Before anything reads the head: only the gateway states internal facts.
    strip_internal_headers(call.headers);
    if (partition_route_ && call.path == partitions::partitions_path) {
        // What the body takes is held until the call has been answered.
        BodyMemory::Hold hold(*body_memory_, false);
        try {
            call.body = body_memory_->read(*http.body, body_limit_, hold);
        } catch (const server::BodyError& error) {
            return into_http(refusal(call, body_failure(error), ids_->uuid()));
        } catch (const AwsError& error) {
            return into_http(refusal(call, error, ids_->uuid()));
        }
        return into_http(partition_route_->respond(call));
    }
    if (auto refused = admit(call, peer_ip)) return into_http(*refused);
    const bool health_route = call.path == health_path && !owns_host("alb", call);
    // A connection from the server's reserve serves the health route and trusted callers only.
    if (http.reserved && !health_route && head_standing(call) == Standing::unverified) {
        const auto request_id = ids_->uuid();
        auto answer = into_http(refused(
            call, refusal(call, AwsError("SlowDown", "Please reduce your request rate.", 503),
                          request_id),
            request_id, peer_ip, true, false));
        answer.close = true;
        return answer;
    }
    // Object transfers that the S3 endpoint streams are never buffered, whatever their size.
    if (streaming_endpoint(call)) return serve_stream(call, peer_ip, *http.body);
    const bool alb_host = !is_signed(call) && owns_host("alb", call);
    // A browser upload takes one of the few upload permits once its form has come, never
    // while the client sends it.
    const bool upload = post_upload(call, alb_host);
    std::uint64_t limit = alb_host               ? std::min(body_limit_, alb_body_limit)
                          : names_dynamodb(call) ? std::min(body_limit_, dynamodb_body_limit)
                                                 : body_limit_;
    if (upload) limit = s3::post::max_form_bytes;
    auto refused_body = [&](const AwsError& failure) {
        const auto request_id = ids_->uuid();
        return into_http(refused(call, refusal(call, failure, request_id), request_id, peer_ip,
                                 !alb_host, false));
    };
    if (auto declared = http.body->declared_length(); declared && *declared > limit) {
        return refused_body(entity_too_large());
    }

    // A call that its head already refuses costs the client no upload. (The health and
    // observability routes are answered whatever service the head names.)
    const bool operator_route =
        health_route || observability_admin_path(call.path) || call.path == policy_generation_path;
    std::optional<HeadVerified> verified;
    auto standing = Standing::unverified;
    if (auto early = operator_route || upload ? std::nullopt
                                              : head_refusal(call, verified, standing)) {
        return into_http(refused(call, std::move(early->response), early->request_id, peer_ip,
                                 early->audited, true));
    }

    // What the body takes is held until the call has been answered.
    BodyMemory::Hold hold(*body_memory_, standing != Standing::unverified);
    try {
        call.body = body_memory_->read(*http.body, limit, hold);
    } catch (const server::BodyError& error) {
        return refused_body(body_failure(error));
    } catch (const AwsError& error) {
        return refused_body(error);
    }
    if (upload) {
        std::optional<s3::post::Permit> permit;
        try {
            permit.emplace(s3::post::admit());
        } catch (const AwsError& error) {
            return into_http(gateway_error(error, ids_->uuid()));
        }
        return into_http(serve_post(call, peer_ip));
    }
    return into_http(dispatch(std::move(call), peer_ip, std::move(verified)));
}

server::HttpResponse GatewayRoute::serve_cross_origin(server::HttpRequest& http) const {
    if (!http.header("origin")) return serve_aws(http);
    const auto service = cors_service(http);
    if (!cors::OpenCors::covers(service)) return serve_aws(http);
    if (cors::OpenCors::is_preflight(http)) return cors::OpenCors::preflight(http);
    return cors::OpenCors::open(serve_aws(http));
}

std::optional<std::string> GatewayRoute::cors_service(const server::HttpRequest& http) const {
    auto call = raw_call_from_head(http);
    strip_internal_headers(call.headers);
    std::string service;
    try {
        service = build_request(call, {}).request.service.as_str();
    } catch (const std::exception&) {
        return std::nullopt;  // unresolvable: the open answer covers it
    }
    if (service != "s3") return service;
    if (!cors::OpenCors::is_preflight(http) || !cors::OpenCors::announces_rest_call(http)) {
        return service;
    }
    // A browser about to sign a path-style call asks the gateway; a virtual-hosted bucket
    // answers with its own rules.
    if (owns_host("s3", call)) return service;
    return std::nullopt;
}

AwsResponse GatewayRoute::refused(const RawCall& call, AwsResponse response,
                                  const std::string& request_id,
                                  const std::optional<std::string>& peer_ip, bool audited,
                                  bool full) const {
    if (observability_ && audited) {
        auto capture = services::observability::Observability::begin(
            observability_, audit_request(call, request_id, full), peer_ip);
        if (capture) capture->finish(response);
    }
    return response;
}

std::optional<GatewayRoute::HeadRefusal> GatewayRoute::head_refusal(
    const RawCall& call, std::optional<HeadVerified>& verified, Standing& standing) const {
    standing = Standing::unverified;
    const bool form = form_encoded(call.header("content-type").value_or(""));
    Target target;
    try {
        target = target_of(call);
    } catch (const AwsError& error) {
        auto request_id = ids_->uuid();
        auto response = form ? query_error(error, request_id) : gateway_error(error, request_id);
        return HeadRefusal{std::move(request_id), std::move(response), true};
    }
    if (!iam_ || target.anonymous || !is_signed(call)) return std::nullopt;
    auto built = built_for(std::move(target), call, {});
    try {
        standing = standing_of(call, built.request, verified);
    } catch (const AwsError& error) {
        verified.reset();
        standing = Standing::unverified;
        built.request.request_id = ids_->uuid();
        auto response = auth_request_error(error, built.request, form);
        Resolution resolved;
        resolved.built = std::move(built);
        return HeadRefusal{resolved.built->request.request_id, std::move(response),
                           audited(resolved)};
    }
    return std::nullopt;
}

GatewayRoute::Standing GatewayRoute::standing_of(const RawCall& call, const AwsRequest& request,
                                                 std::optional<HeadVerified>& verified) const {
    const auto service = request.service.as_str();
    const bool session_bound = session_operation(request);
    const auto declared = call.header("x-amz-content-sha256");
    if (declared && call.header("authorization")) {
        verified = HeadVerified{verify_caller(call, request, session_bound, *declared)};
        return verified->identity ? Standing::verified : Standing::unverified;
    }
    return iam_->recognizes(call, service, caller_mode(service, session_bound))
               ? Standing::known
               : Standing::unverified;
}

GatewayRoute::Standing GatewayRoute::head_standing(const RawCall& call) const {
    // Draws no request id and records nothing: only what the head tells is wanted.
    try {
        auto target = target_of(call);
        if (!iam_ || target.anonymous || !is_signed(call)) return Standing::unverified;
        auto built = built_for(std::move(target), call, {});
        std::optional<HeadVerified> verified;
        return standing_of(call, built.request, verified);
    } catch (const std::exception&) {
        return Standing::unverified;
    }
}

IamEnforcement GatewayRoute::caller_mode(std::string_view service, bool session_bound) const {
    // These services refuse a key nobody owns in every mode.
    const bool strict =
        session_bound || always_checked(service) || one_of(service, {"kms", "s3control"});
    return strict ? IamEnforcement::All : enforcement_;
}

std::optional<AwsResponse> GatewayRoute::admit(const RawCall& call,
                                               const std::optional<std::string>& peer_ip) const {
    if (!admission_) return std::nullopt;
    std::optional<models::ip_network::IpNetwork> peer;
    if (peer_ip) peer = models::ip_network::address(*peer_ip);
    try {
        if (admission_->check(call, peer) == services::partitions::admission::Admission::Admitted) {
            return std::nullopt;
        }
    } catch (const AwsError& error) {
        return gateway_error(error, ids_->uuid());
    }
    AwsResponse severed(200, "application/octet-stream", Body());
    severed.severed = true;
    return severed;
}

AwsResponse GatewayRoute::refusal(const RawCall& call, const AwsError& error,
                                  const std::string& request_id) const {
    const bool form = form_encoded(call.header("content-type").value_or(""));
    try {
        auto built = build_request(call, request_id);
        return auth_request_error(error, built.request, form);
    } catch (const AwsError&) {
        return form ? query_error(error, request_id) : gateway_error(error, request_id);
    }
}

AwsResponse GatewayRoute::dispatch(RawCall call, const std::optional<std::string>& peer_ip,
                                   std::optional<HeadVerified> verified) const {
    const auto request_id = ids_->uuid();

    // Operator routes, matched on their exact paths, are answered before any capture. (The
    // partitions route is answered before admission.) Any other path, "/_quoravin/…" included,
    // is an ordinary call.
    if (observability_admin_path(call.path)) return observability_admin(call, request_id);
    if (call.path == policy_generation_path) return generate_policy(call, request_id);
    if (call.path == health_path && !owns_host("alb", call)) return health();

    auto resolved = resolve(call, request_id);
    // Taken now: the resolution goes to dispatch_inner.
    auto describe = [&, served = resolved.built ? std::optional(resolved.built->request.service)
                                                : std::nullopt,
                     parameters = resolved.built ? resolved.built->request.parameters : nullptr] {
        auto described = audit_request(call, request_id, true);
        // The audit reads the parameters the endpoint reads.
        if (served && described.service == *served) described.parameters = parameters;
        return described;
    };
    // The audit's description of the call is made only where a capture may take it.
    std::optional<AwsRequest> audit;
    if (observability_ && audited(resolved) && observability_->config().enabled) audit = describe();
    auto capture =
        audit ? services::observability::Observability::begin(observability_, *audit, peer_ip)
              : std::nullopt;

    services::observability::RequestContext context{
        request_id, {}, audit ? audit->region.name() : audit_region(call)};
    // What request_finished reads: the request as the endpoint received it, or, for a call
    // refused before, as the audit describes it.
    std::optional<AwsRequest> outcome;

    auto decisions = std::make_shared<services::observability::DecisionList>();
    auto response = [&] {
        std::optional<services::observability::ObserverScope> observer;
        if (observability_) observer.emplace(observability_);
        services::observability::ContextScope context_scope(std::move(context));
        // Decisions that services take on the caller's behalf gather here; the capture takes
        // them when the endpoint has answered.
        services::observability::DecisionScope decision_scope(decisions);
        return dispatch_inner(call, std::move(resolved), request_id,
                              capture ? &*capture : nullptr, peer_ip, std::move(verified),
                              outcome);
    }();

    if (!outcome) {
        outcome = outcome_metadata(audit ? std::move(*audit) : describe());
        std::erase_if(outcome->headers, [](const auto& header) { return header.first != "host"; });
    }
    if (const auto* finished = endpoint(outcome->service.as_str())) {
        try {
            finished->request_finished(*outcome, response);
        } catch (const std::exception& error) {
            spdlog::error("the {} endpoint failed to finish a request: {}",
                          outcome->service.as_str(), error.what());
        }
    }
    if (capture) {
        if (decisions) capture->delegated(decisions->take());
        capture->finish(response);
    }
    return response;
}

Resolution GatewayRoute::resolve(const RawCall& call, const std::string& request_id) const {
    Resolution resolved;
    try {
        resolved.built = build_request(call, request_id);
    } catch (const AwsError& error) {
        resolved.refusal = error;
        return resolved;
    }
    auto& [endpoint, request] = *resolved.built;
    request.parameters =
        models::request::RequestParameters::decode(request, endpoint->protocol(request));
    return resolved;
}

bool GatewayRoute::audited(const Resolution& resolved) {
    if (!resolved.built) return true;
    return !one_of(resolved.built->request.service.as_str(), {"alb", "execute-api"});
}

AwsResponse GatewayRoute::dispatch_inner(const RawCall& call, Resolution resolved,
                                         const std::string& request_id,
                                         services::observability::Capture* capture,
                                         const std::optional<std::string>& peer_ip,
                                         std::optional<HeadVerified> verified,
                                         std::optional<AwsRequest>& outcome) const {
    // The client's internal headers are already gone (serve_aws).
    const bool form = form_encoded(call.header("content-type").value_or(""));
    if (!resolved.built) {
        const auto& error = *resolved.refusal;
        return form ? query_error(error, request_id) : gateway_error(error, request_id);
    }
    auto& [endpoint, request] = *resolved.built;

    const bool session_bound = session_operation(request);
    std::optional<VerifiedIdentity> identity;
    try {
        // A signature verified from the head is not checked again; the body read since is.
        identity = verified && iam_ && !request.anonymous
                       ? iam_->confirm_declared(call, std::move(verified->identity))
                       : verify_caller(call, request, session_bound);
    } catch (const AwsError& error) {
        return auth_request_error(error, request, form);
    }

    if (identity) {
        forward_identity(request, *identity);
        if (capture) attribute(*iam_, *capture, *identity);
    }
    if (peer_ip) request.headers[std::string(peer_ip_header)] = *peer_ip;
    try {
        endpoint->prepare_request(request);
        if (iam_ && !request.anonymous) {
            authorize(*iam_, enforcement_, request, identity, session_bound, *endpoint, capture);
        }
    } catch (const AwsError& error) {
        return auth_request_error(error, request, form);
    }
    std::optional<std::string> activity;
    try {
        activity = confirm_call(request, identity, capture);
    } catch (const AwsError& error) {
        return auth_request_error(error, request, form);
    }

    outcome = outcome_metadata(request);
    const auto service = request.service.as_str();
    const auto region = request.region.name();
    auto response = respond(*endpoint, std::move(request), *outcome, form);
    if (activity && response.status < 400) {
        try {
            iam_->record_verified_use(identity->access_key_id, service, region, *activity);
        } catch (const AwsError& error) {
            spdlog::warn("Cannot persist IAM request activity code={}", error.code);
        }
    }
    return response;
}

std::optional<VerifiedIdentity> GatewayRoute::verify_caller(
    const RawCall& call, const AwsRequest& request, bool session_bound,
    std::optional<std::string_view> payload_hash) const {
    if (request.anonymous) {
        // Unsigned calls skip every check, except the operations that act for a verified caller.
        if (session_bound) throw identity_required();
        return std::nullopt;
    }
    if (!iam_) return std::nullopt;
    const auto& service = request.service.as_str();
    const auto mode = caller_mode(service, session_bound);
    if (payload_hash) return iam_->authenticate_declared(call, service, mode, *payload_hash);
    return iam_->authenticate(call, service, mode);
}

AwsResponse GatewayRoute::observability_admin(const RawCall& call,
                                              const std::string& request_id) const {
    if (!observability_) {
        return gateway_error(AwsError("NotFound", "Observability is unavailable", 404), request_id);
    }
    const AwsError administrator("AccessDenied", "Verified administrator required", 403);
    if (!iam_) return gateway_error(administrator, request_id);
    std::optional<VerifiedIdentity> caller;
    try {
        caller = iam_->authenticate(call, "iam", IamEnforcement::All);
    } catch (const AwsError&) {
        return gateway_error(administrator, request_id);
    }
    if (!caller) return gateway_error(administrator, request_id);
    if (caller->arn != "arn:aws:iam::" + observability_->account() + ":root") {
        return gateway_error(AwsError("AccessDenied", "Root administrator required", 403),
                             request_id);
    }
    if (call.path == observability_status_path && call.method == "GET") {
        return AwsResponse(200, "application/json", observability_->status().dump());
    }
    if (call.method == "POST" && call.path.starts_with(observability_redrive_prefix)) {
        try {
            observability_->journal()->redrive(
                call.path.substr(observability_redrive_prefix.size()));
        } catch (const AwsError& error) {
            return gateway_error(error, request_id);
        }
        return AwsResponse(200, "application/json", "{}");
    }
    return gateway_error(
        AwsError("InvalidAction", "Unsupported observability administration request", 400),
        request_id);
}

const models::endpoint::Endpoint* GatewayRoute::streaming_endpoint(const RawCall& call) const {
    if (call.path.starts_with("/_quoravin/")) return nullptr;
    try {
        auto target = target_of(call);
        if (!one_of(target.service.as_str(), {"s3", "s3express", "s3-outposts"})) return nullptr;
        auto built = built_for(std::move(target), call, {});
        if (!one_of(built.request.service.as_str(), {"s3", "s3express", "s3-outposts"})) {
            return nullptr;
        }
        built.endpoint->prepare_request(built.request);
        return built.endpoint->streams(built.request) ? built.endpoint.get() : nullptr;
    } catch (const std::exception&) {
        return nullptr;  // not streamed: the ordinary road answers it
    }
}

server::HttpResponse GatewayRoute::serve_stream(const RawCall& call,
                                                const std::optional<std::string>& peer_ip,
                                                models::body_stream::BodyReader& body) const {
    const auto request_id = ids_->uuid();
    std::optional<BuiltRequest> outcome;
    try {
        outcome = build_request(call, request_id);
    } catch (const AwsError&) {
    }
    if (outcome) {
        try {
            outcome->endpoint->prepare_request(outcome->request);
        } catch (const AwsError&) {
        }
    }
    auto capture = observability_ ? services::observability::Observability::begin(
                                        observability_, audit_request(call, request_id, true),
                                        peer_ip)
                                  : std::nullopt;
    services::observability::RequestContext context{
        request_id, {}, audit_request(call, request_id, false).region.name()};
    auto reply = [&] {
        std::optional<services::observability::ObserverScope> observer;
        if (observability_) observer.emplace(observability_);
        services::observability::ContextScope context_scope(std::move(context));
        return stream_call(call, request_id, peer_ip, body, capture ? &*capture : nullptr,
                           outcome);
    }();
    if (capture) capture->finish(reply.response);
    if (outcome) {
        auto finished = outcome_metadata(outcome->request);
        try {
            outcome->endpoint->request_finished(finished, reply.response);
        } catch (const std::exception& error) {
            spdlog::error("the {} endpoint failed to finish a request: {}",
                          finished.service.as_str(), error.what());
        }
    }
    return into_http(std::move(reply), request_id);
}

models::body_stream::StreamReply GatewayRoute::stream_call(
    const RawCall& call, const std::string& request_id, const std::optional<std::string>& peer_ip,
    models::body_stream::BodyReader& body, services::observability::Capture* capture,
    std::optional<BuiltRequest>& outcome) const {
    using models::body_stream::StreamReply;
    auto resolved = resolve(call, request_id);
    if (!resolved.built) return StreamReply::buffered(gateway_error(*resolved.refusal, request_id));
    // Named references, not a structured binding: the refusal lambda below captures them.
    auto& endpoint = resolved.built->endpoint;
    auto& request = resolved.built->request;
    auto refuse = [&](const AwsError& error) {
        return StreamReply::buffered(auth_request_error(error, request, false));
    };

    const auto declared = call.header("x-amz-content-sha256");
    const std::string digest =
        declared ? std::string(*declared) : services::iam::authentication::signature::empty_hash();
    if (request.method == "PUT" && !declared && call.header("authorization")) {
        return refuse(AwsError("IncompleteSignature",
                               "Streamed signed uploads require a payload digest", 403));
    }
    const bool session_bound = session_operation(request);
    std::optional<VerifiedIdentity> identity;
    try {
        identity = verify_caller(call, request, session_bound, digest);
    } catch (const AwsError& error) {
        return refuse(error);
    }
    if (identity && capture) attribute(*iam_, *capture, *identity);

    std::unique_ptr<services::iam::authentication::signature::ChunkSignature> chain;
    if (digest.size() >= 10 && digest.starts_with("STREAMING-")) {
        if (!iam_ || !identity) {
            return refuse(
                AwsError("AccessDenied", "Streaming framing requires verified credentials", 403));
        }
        try {
            if (auto made = iam_->authenticator().chunk_signature(call)) {
                chain = std::make_unique<services::iam::authentication::signature::ChunkSignature>(
                    std::move(*made));
            }
        } catch (const AwsError& error) {
            return refuse(error);
        }
    }

    if (identity) forward_identity(request, *identity);
    if (peer_ip) request.headers[std::string(peer_ip_header)] = *peer_ip;
    try {
        endpoint->prepare_request(request);
    } catch (const AwsError& error) {
        return refuse(error);
    }
    outcome = BuiltRequest{endpoint, request};
    try {
        if (iam_ && !request.anonymous) {
            authorize(*iam_, enforcement_, request, identity, session_bound, *endpoint, capture);
        }
    } catch (const AwsError& error) {
        return refuse(error);
    }
    std::optional<std::string> activity;
    try {
        activity = confirm_call(request, identity, capture);
    } catch (const AwsError& error) {
        return refuse(error);
    }

    const auto service = request.service.as_str();
    const auto region = request.region.name();
    const auto shape = request;
    StreamReply reply;
    try {
        reply = endpoint->respond_stream(std::move(request), body, std::move(chain));
    } catch (const std::exception& error) {
        spdlog::error("the {} endpoint failed to answer a streamed call: {}", service,
                      error.what());
        reply = StreamReply::buffered(auth_request_error(
            AwsError::internal("The " + service + " endpoint failed to answer"), shape, false));
    }
    if (activity && iam_ && reply.response.status < 400) {
        try {
            iam_->record_verified_use(identity->access_key_id, "s3", region, *activity);
        } catch (const AwsError& error) {
            spdlog::warn("Cannot persist IAM request activity code={}", error.code);
        }
    }
    return reply;
}

}  // namespace quoravin::routes::gateway
