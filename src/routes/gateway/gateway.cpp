#include "routes/gateway/gateway.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "models/error.hpp"
#include "models/ip_network.hpp"
#include "models/observability/request_context.hpp"
#include "models/request_parameters.hpp"
#include "models/scope.hpp"
#include "routes/cors/open_cors.hpp"
#include "routes/gateway/call_facts.hpp"
#include "routes/gateway/decisions.hpp"
#include "routes/gateway/health.hpp"
#include "routes/gateway/internal_headers.hpp"
#include "routes/gateway/replies.hpp"
#include "services/context/context.hpp"
#include "services/context/probes.hpp"
#include "services/observability/capture.hpp"
#include "services/observability/observability.hpp"
#include "services/partitions/admission.hpp"

namespace quoravin::routes::gateway {

namespace {

using models::config::IamEnforcement;
using models::caller_authority::VerifiedIdentity;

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

}  // namespace

bool GatewayRoute::session_operation(const AwsRequest& request) const {
    const auto* descriptor = services_.find(request.service.as_str());
    return descriptor && descriptor->session_bound && descriptor->session_bound(request);
}

GatewayRoute::GatewayRoute(models::service::ServiceRegistry services,
                           models::region::RegionCatalog regions, services::ids::IdSourceHandle ids)
    : services_(std::move(services)), regions_(std::move(regions)), ids_(std::move(ids)) {
    const auto& all = services_.all();
    for (std::size_t at = 0; at < all.size(); ++at) {
        if (all[at].owns_whole_host && all[at].endpoint) whole_host_owners_.push_back(at);
    }
}

GatewayRoute& GatewayRoute::with_observability(
    std::shared_ptr<const services::observability::Observability> hub) {
    observability_ = std::move(hub);
    return *this;
}

GatewayRoute& GatewayRoute::with_iam(
    std::shared_ptr<const models::caller_authority::CallerAuthority> iam, IamEnforcement mode) {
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

GatewayRoute& GatewayRoute::with_admitted_route(AdmittedRoute route) {
    for (auto& known : admitted_) {
        if (known.path == route.path && known.family == route.family) {
            known = std::move(route);
            return *this;
        }
    }
    admitted_.push_back(std::move(route));
    return *this;
}

const AdmittedRoute* GatewayRoute::admitted_route(std::string_view path) const {
    for (const auto& route : admitted_) {
        if (route.family ? path.starts_with(route.path) : path == route.path) return &route;
    }
    return nullptr;
}

GatewayRoute& GatewayRoute::with_partitions(
    PartitionAnswer route,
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
    // The bare health route is answered from its head alone, on whichever thread reads it.
    auto health_reply = std::make_shared<const server::HttpResponse>(into_http(health()));
    router.quick([route, health_reply](const server::HttpRequest& http) {
        return route->bare_health(http) ? health_reply.get() : nullptr;
    });
    return router;
}

const models::endpoint::Endpoint* GatewayRoute::endpoint(std::string_view name) const {
    return services_.endpoint(name);
}

const models::service::ServiceDescriptor* GatewayRoute::whole_host_owner(
    const RawCall& call) const {
    for (const auto at : whole_host_owners_) {
        const auto& descriptor = services_.all()[at];
        if (claims_host(call, descriptor)) return &descriptor;
    }
    return nullptr;
}

bool GatewayRoute::claims_host(const RawCall& call,
                               const models::service::ServiceDescriptor& descriptor) {
    const auto* endpoint = descriptor.endpoint.get();
    if (endpoint == nullptr) return false;
    return call.claims_host(endpoint,
                            [endpoint](std::string_view host) { return endpoint->handles_host(host); });
}

bool GatewayRoute::is_signed(const RawCall& call) const {
    const bool credential = std::any_of(call.query.begin(), call.query.end(), [](const auto& pair) {
        return pair.first == "X-Amz-Credential";
    });
    if (credential) return true;
    const auto authorization = call.header("authorization");
    if (!authorization) return false;
    if (authorization->starts_with("AWS4-") || authorization->starts_with("AWS ")) return true;
    // Another scheme (Bearer, Basic …) at a host whose service leaves it to the application.
    const auto* owner = whole_host_owner(call);
    return !owner || !owner->foreign_authorization;
}

const models::service::ServiceDescriptor* GatewayRoute::whole_host_owner(
    std::string_view host) const {
    for (const auto at : whole_host_owners_) {
        const auto& descriptor = services_.all()[at];
        if (descriptor.endpoint->handles_host(host)) return &descriptor;
    }
    return nullptr;
}

bool GatewayRoute::bare_health(const server::HttpRequest& http) const {
    if (http.path() != health_path) return false;
    if (http.header("authorization") || http.header("origin")) return false;
    if (http.query().find("X-Amz-") != std::string_view::npos) return false;
    // No body at all: none declared and none to come, or a declared empty one.
    const auto declared = http.body->declared_length();
    if (declared ? *declared != 0 : !http.body->finished()) return false;
    const auto host = http.header("host");
    return !host || !whole_host_owner(*host);
}

const models::service::ServiceDescriptor* GatewayRoute::addressed(const RawCall& call) const {
    if (is_signed(call)) {
        std::optional<std::string_view> credential;
        for (const auto& [name, value] : call.query) {
            if (name == "X-Amz-Credential") credential = value;
        }
        try {
            return services_.find(
                models::scope::CredentialScope::parse(call.header("authorization"), credential)
                    .service);
        } catch (const AwsError&) {
            return nullptr;
        }
    }
    return whole_host_owner(call);
}

const models::service::ServiceDescriptor* GatewayRoute::path_owner(const RawCall& call) const {
    try {
        return unsigned_owner(call, false);
    } catch (const AwsError&) {
        return nullptr;  // a host of several owners: refused once the body is read
    }
}

const models::service::ErrorShape& GatewayRoute::error_shape(std::string_view service) const {
    static const models::service::ErrorShape plain;
    const auto* descriptor = services_.find(service);
    return descriptor ? descriptor->errors : plain;
}

server::HttpResponse GatewayRoute::serve_aws(server::HttpRequest& http) const {
    std::optional<std::string> peer_ip;
    if (http.peer && !http.peer->ip.empty()) peer_ip = http.peer->ip;

    auto call = raw_call_from_head(http);
    // Before anything reads the head: only the gateway states internal facts.
    strip_internal_headers(call.headers);
    if (http.peer && http.peer->secure) {
        call.headers.insert_or_assign(std::string(secure_transport_header), "true");
    }
    if (partition_route_ && call.path == partitions_path) {
        // What the body takes is held until the call has been answered.
        BodyMemory::Hold hold(*body_memory_, false);
        try {
            call.body = body_memory_->read(*http.body, body_limit_, hold);
        } catch (const server::BodyError& error) {
            return into_http(refusal(call, body_failure(error), ids_->uuid()));
        } catch (const AwsError& error) {
            return into_http(refusal(call, error, ids_->uuid()));
        }
        return into_http(partition_route_(call));
    }
    if (auto refused = admit(call, peer_ip)) return into_http(*refused);
    const auto* whole_host = whole_host_owner(call);
    const bool health_route = call.path == health_path && !whole_host;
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
    // What the head resolves to, found once for the steps below; the request they build for
    // it goes on with the call.
    auto head = head_of(call);
    std::optional<BuiltRequest> built;
    // Object transfers that the S3 endpoint streams are never buffered, whatever their size.
    if (streaming_endpoint(call, head, built)) {
        const auto request_id = ids_->uuid();
        return into_http(
            serve_call(call, request_id, peer_ip, http.body, std::nullopt, std::move(built)),
            request_id);
    }
    const bool signed_call = is_signed(call);
    // Unsigned traffic to a host that a service owns whole is that service's own.
    const bool owned_host = !signed_call && whole_host;
    // A browser upload takes one of the few upload permits once its form has come, never
    // while the client sends it.
    const auto* upload = owned_host ? nullptr : form_owner(call);
    std::uint64_t limit = body_limit_;
    const auto* service = owned_host    ? whole_host
                          : signed_call ? addressed(call)
                                        : path_owner(call);
    if (service) {
        const auto& own = signed_call ? service->body_limit : service->unsigned_body_limit;
        if (own) limit = std::min(limit, *own);
    }
    if (upload) limit = upload->form_upload->max_bytes;
    auto refused_body = [&](const AwsError& failure) {
        const auto request_id = ids_->uuid();
        return into_http(refused(call, refusal(call, failure, request_id), request_id, peer_ip,
                                 !owned_host || whole_host->audited, false));
    };
    if (auto declared = http.body->declared_length(); declared && *declared > limit) {
        return refused_body(entity_too_large());
    }

    // A call that its head already refuses costs the client no upload. (The health route and
    // the operator routes answered after admission are answered whatever service the head
    // names.)
    const bool operator_route = health_route || admitted_route(call.path);
    std::optional<HeadVerified> verified;
    auto standing = Standing::unverified;
    if (auto early = operator_route || upload ? std::nullopt
                                              : head_refusal(call, head, verified, standing,
                                                             built)) {
        return into_http(refused(call, std::move(early->response), early->request_id, peer_ip,
                                 early->audited, true));
    }

    // The operation judged while the head was resolved goes on with the call.
    if (head.judged && head.target) {
        if (!built) built = built_for(*head.target, call, {});
        built->judged = head.judged;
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
        std::shared_ptr<void> permit;
        try {
            permit = upload->form_upload->admit();
        } catch (const AwsError& error) {
            return into_http(refusal(call, error, ids_->uuid()));
        }
        return into_http(serve_form(*upload, call, peer_ip));
    }
    return into_http(dispatch(std::move(call), peer_ip, std::move(verified), std::move(built)));
}

server::HttpResponse GatewayRoute::serve_cross_origin(server::HttpRequest& http) const {
    // Polled often: the health route costs no request id, admission, signature or audit, and
    // its reply is made once per connection thread, so that answering shares nothing with
    // other threads, not even a reference count.
    if (bare_health(http)) {
        thread_local const auto reply = [] {
            auto made = into_http(health());
            made.body = Body(made.body.str());
            return made;
        }();
        return reply;
    }
    // Every step of the request, from its head's resolution to the answer, probes a route
    // once.
    const services::context::MemoScope memo;
    if (!http.header("origin")) return serve_aws(http);
    const auto service = cors_service(http);
    if (!cors::OpenCors::covers(services_, service)) return serve_aws(http);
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
    const auto* descriptor = services_.find(service);
    if (!descriptor || !descriptor->cors_by_host) return service;
    if (!cors::OpenCors::is_preflight(http) || !cors::OpenCors::announces_rest_call(http)) {
        return service;
    }
    // A browser about to sign a path-style call asks the gateway; a resource addressed by its
    // host answers with its own rules.
    const auto host = call.header("host");
    if (host && descriptor->endpoint && descriptor->endpoint->handles_host(*host)) return service;
    return std::nullopt;
}

AwsResponse GatewayRoute::refused(const RawCall& call, AwsResponse response,
                                  const std::string& request_id,
                                  const std::optional<std::string>& peer_ip, bool audited,
                                  bool full) const {
    if (observability_ && audited) {
        auto capture =
            audit_capture(observability_, audit_request(call, request_id, full), peer_ip);
        if (capture) capture->finish(response);
    }
    return response;
}

GatewayRoute::Head GatewayRoute::head_of(const RawCall& call) const {
    Head head;
    try {
        head.target = target_of(call);
    } catch (const AwsError& error) {
        head.unresolved = error;
    }
    return head;
}

std::optional<GatewayRoute::HeadRefusal> GatewayRoute::head_refusal(
    const RawCall& call, const Head& head, std::optional<HeadVerified>& verified,
    Standing& standing, std::optional<BuiltRequest>& made) const {
    standing = Standing::unverified;
    const bool form = form_encoded(call.header("content-type").value_or(""));
    if (!head.target) {
        auto request_id = ids_->uuid();
        auto response = refusal(call, *head.unresolved, request_id);
        return HeadRefusal{std::move(request_id), std::move(response), true};
    }
    if (!iam_ || head.target->anonymous || !is_signed(call)) return std::nullopt;
    auto built = built_for(*head.target, call, {});
    try {
        standing = standing_of(call, built.request, verified);
    } catch (const AwsError& error) {
        verified.reset();
        standing = Standing::unverified;
        built.request.request_id = ids_->uuid();
        auto response = auth_request_error(error, built.request, form,
                                           error_shape(built.request.service.as_str()));
        Resolution resolved;
        resolved.built = std::move(built);
        return HeadRefusal{resolved.built->request.request_id, std::move(response),
                           audited(resolved)};
    }
    made = std::move(built);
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
    const auto* descriptor = services_.find(service);
    const bool strict =
        session_bound || (descriptor && (descriptor->strict_keys || descriptor->always_checked));
    return strict ? IamEnforcement::All : enforcement_;
}

std::optional<AwsResponse> GatewayRoute::admit(const RawCall& call,
                                               const std::optional<std::string>& peer_ip) const {
    // Unsigned calls name no region to keep apart (an application's own Authorization at a
    // load balancer's host included).
    if (!admission_ || !is_signed(call)) return std::nullopt;
    // A version-2 signature names no region to admit to: refused as it is everywhere.
    if (auto outdated = outdated_signature(call)) return refusal(call, *outdated, ids_->uuid());
    std::optional<models::ip_network::IpNetwork> peer;
    if (peer_ip) peer = models::ip_network::address(*peer_ip);
    try {
        if (admission_->check(call, peer) == services::partitions::admission::Admission::Admitted) {
            return std::nullopt;
        }
    } catch (const AwsError& error) {
        return refusal(call, error, ids_->uuid());
    }
    AwsResponse severed(200, "application/octet-stream", Body());
    severed.severed = true;
    return severed;
}

AwsResponse GatewayRoute::refusal(const RawCall& call, const AwsError& error,
                                  const std::string& request_id) const {
    const bool form = form_encoded(call.header("content-type").value_or(""));
    if (auto request = refused_request(call, request_id)) {
        return auth_request_error(error, *request, form, error_shape(request->service.as_str()));
    }
    return form ? query_error(error, request_id) : gateway_error(error, request_id);
}

AwsResponse GatewayRoute::dispatch(RawCall call, const std::optional<std::string>& peer_ip,
                                   std::optional<HeadVerified> verified,
                                   std::optional<BuiltRequest> built) const {
    const auto request_id = ids_->uuid();

    // Operator routes, matched on their exact paths, are answered before any capture. (The
    // partitions route is answered before admission.) Any other path, "/_quoravin/…" included,
    // is an ordinary call.
    if (const auto* route = admitted_route(call.path)) return route->answer(call, request_id);
    if (call.path == health_path && !whole_host_owner(call)) return health();

    return serve_call(call, request_id, peer_ip, nullptr, std::move(verified), std::move(built))
        .response;
}

Resolution GatewayRoute::resolve(const RawCall& call, const std::string& request_id,
                                 std::optional<BuiltRequest> built) const {
    Resolution resolved;
    if (built) {
        // Built from the head, before the body was read.
        built->request.body = call.body;
        built->request.request_id = request_id;
        resolved.built = std::move(built);
    } else {
        try {
            resolved.built = build_request(call, request_id);
        } catch (const AwsError& error) {
            resolved.refusal = error;
            return resolved;
        }
    }
    auto& request = resolved.built->request;
    const auto* descriptor = services_.find(request.service.as_str());
    request.parameters = models::request::RequestParameters::past_bounds(
        request, resolved.built->endpoint->protocol(request),
        descriptor ? descriptor->most_body_members : std::nullopt,
        descriptor && descriptor->form_body_any_type,
        descriptor && descriptor->decoded_multiple ? *descriptor->decoded_multiple
                                                   : models::request::decoded_multiple);
    return resolved;
}

void GatewayRoute::decode(BuiltRequest& built) const {
    auto& request = built.request;
    if (request.parameters) return;
    const auto* descriptor = services_.find(request.service.as_str());
    request.parameters = models::request::RequestParameters::decode_within(
        request, built.endpoint->protocol(request), descriptor && descriptor->form_body_any_type);
}

bool GatewayRoute::audited(const Resolution& resolved) const {
    if (!resolved.built) return true;
    const auto* descriptor = services_.find(resolved.built->request.service.as_str());
    return !descriptor || descriptor->audited;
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

const models::endpoint::Endpoint* GatewayRoute::streaming_endpoint(
    const RawCall& call, Head& head, std::optional<BuiltRequest>& built) const {
    if (call.path.starts_with("/_quoravin/") || !head.target) return nullptr;
    try {
        const auto* descriptor = services_.find(head.target->service.as_str());
        if (!descriptor || !descriptor->streams) return nullptr;
        auto made = built_for(*head.target, call, {});
        made.endpoint->prepare_request(made.request);
        made.prepared = true;
        // Judged once, here: `streams` reads it, and so does the call that goes on, streamed
        // or not.
        if (descriptor->classify) {
            head.judged = descriptor->classify(made.request);
            made.request.operation = head.judged;
        }
        if (!made.endpoint->streams(made.request)) return nullptr;
        const auto* endpoint = made.endpoint.get();
        built = std::move(made);
        return endpoint;
    } catch (const std::exception&) {
        return nullptr;  // not streamed: the ordinary road answers it
    }
}

}  // namespace quoravin::routes::gateway
