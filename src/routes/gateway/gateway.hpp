// GatewayRoute: the front door of every AWS API call. It takes each HTTP request that no fixed
// route claims, reads its body within the limits, resolves the service it addresses (from the
// SigV4 credential scope, or from the Host and path of an unsigned request), builds the
// AwsRequest, hands it to that service's endpoint and turns the reply back into HTTP. Built once
// at start, then shared read-only by every connection thread.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/caller_authority.hpp"
#include "models/config/iam_enforcement.hpp"
#include "models/endpoint.hpp"
#include "models/region.hpp"
#include "models/request.hpp"
#include "models/service_descriptor.hpp"
#include "routes/gateway/body_memory.hpp"
#include "routes/gateway/raw_call.hpp"
#include "routes/server/router.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::observability {
class Observability;
class Capture;
}  // namespace quoravin::services::observability

namespace quoravin::services::partitions::admission {
class ClientAdmission;
}

namespace quoravin::routes::gateway {

using EndpointHandle = std::shared_ptr<const models::endpoint::Endpoint>;
// Service name → the endpoint serving it (test drivers describe their endpoints with it).
using EndpointTable = std::map<std::string, EndpointHandle, std::less<>>;

// Bodies of ordinary calls are buffered whole, up to 256 MiB.
inline constexpr std::uint64_t default_body_limit = 268'435'456;

// A resolved request: the endpoint that serves it and the request it receives, and whether the
// endpoint has prepared it already (Endpoint::prepare_request runs once per request).
struct BuiltRequest {
    EndpointHandle endpoint;
    AwsRequest request;
    bool prepared = false;
    // The operation judged already for the request as it will be once prepared (while the
    // gateway asked the endpoint whether it streams the call); the request takes it when it is
    // prepared.
    std::shared_ptr<const models::request::Operation> judged;
};

// An operator route that the gateway answers once the call is admitted and its body read, before
// the call is resolved to a service and before any capture: the call and the request id drawn
// for it give the reply. Every refusal is the reply; safe from any request thread.
using AdmittedAnswer =
    std::function<AwsResponse(const RawCall& call, const std::string& request_id)>;

// The paths such a route answers: exactly `path`, or with `family` every path that starts with
// it.
struct AdmittedRoute {
    std::string path;
    bool family = false;
    AdmittedAnswer answer;
};

// The path of the region partitions' operator route (routes/partitions.hpp), which the gateway
// answers before anything else, and what answers a call on it once its body is read.
inline constexpr std::string_view partitions_path = "/_quoravin/partitions";
using PartitionAnswer = std::function<AwsResponse(const RawCall& call)>;

// A call resolved to the endpoint that serves it, its parameters decoded once with that
// endpoint's protocol; or the error that refuses the call.
struct Resolution {
    std::optional<BuiltRequest> built;
    std::optional<AwsError> refusal;
};

class GatewayRoute {
  public:
    GatewayRoute(models::service::ServiceRegistry services, models::region::RegionCatalog regions,
                 services::ids::IdSourceHandle ids);

    // Start-up builders, called once before the route is shared.
    // The observability hub, installed for every request's thread while it is served.
    GatewayRoute& with_observability(
        std::shared_ptr<const services::observability::Observability> hub);
    // The fixed routes (the assembly's operator routes), matched before the gateway.
    GatewayRoute& with_routes(server::Router routes);
    // The region partitions: their operator route, answered before anything else, and the
    // admission that every other call passes first.
    GatewayRoute& with_partitions(
        PartitionAnswer route,
        std::shared_ptr<const services::partitions::admission::ClientAdmission> admission);

    // The bytes that buffered bodies may take together (512 MiB unless set here), and the
    // floor a body keeps to while it holds them.
    GatewayRoute& with_body_memory(std::uint64_t capacity,
                                   models::body_stream::FlowFloor floor = default_body_floor);

    // The caller authority (the IAM directory) that verifies signed calls, and the configured
    // enforcement mode. Without it no caller is verified and every call goes on
    // unauthenticated.
    GatewayRoute& with_iam(std::shared_ptr<const models::caller_authority::CallerAuthority> iam,
                           models::config::IamEnforcement mode);

    // An operator route answered after admission (the assembly's administration routes); a
    // later route for the same path and kind replaces the earlier one. The health route is the
    // gateway's own.
    GatewayRoute& with_admitted_route(AdmittedRoute route);

    // The HTTP router: the fixed routes, and the gateway for every other path and method.
    static server::Router router(std::shared_ptr<const GatewayRoute> route);

    // Serves one HTTP request end to end. Never throws: every failure becomes an AWS error reply.
    server::HttpResponse serve_aws(server::HttpRequest& http) const;
    // serve_aws with the gateway's open CORS around it: a request with an "origin" header for a
    // service without CORS rules of its own gets the open headers, and its preflight is answered
    // here without reaching the service. One probe memo (services/context/probes.hpp) covers
    // the whole request, so that each of its steps finds the routes its earlier steps probed.
    server::HttpResponse serve_cross_origin(server::HttpRequest& http) const;
    // An unsigned, bodiless, same-origin call of the health route on no service's own host:
    // answered before the gateway reads anything else of it.
    bool bare_health(const server::HttpRequest& http) const;
    // The service whose CORS rules a request falls under: the service it resolves to, except
    // that a path-style S3 preflight announcing a browser-signed REST call has none (so the open
    // answer serves it); none when the request cannot be resolved.
    std::optional<std::string> cors_service(const server::HttpRequest& http) const;

    // The admission of a call through the region partitions, before its body is read: none to
    // serve it; a severed response (the connection is closed unanswered) for a caller that a
    // partition separates from the region it addresses; for a call the admission refuses, the
    // refusal in the shape of the service it addresses. A peer address that is absent or does
    // not parse counts as none.
    std::optional<AwsResponse> admit(const RawCall& call,
                                     const std::optional<std::string>& peer_ip) const;

    // A caller verified from the call's head against the payload hash that its
    // "x-amz-content-sha256" header declares, before the body was read; nothing for a key nobody
    // owns where the mode lets it go on.
    struct HeadVerified {
        std::optional<models::caller_authority::VerifiedIdentity> identity;
    };
    // What a call's head tells of its caller before any shared pool is touched: a signature
    // verified against the payload hash it declares; a key the server knows, whose signature
    // covers a body still to come (and is checked before the call acts); or neither (unsigned,
    // or a key nobody owns where the mode lets it go on). Only the first two are trusted with
    // the reserves of the shared pools.
    enum class Standing { unverified, known, verified };
    // Serves a call whose body has been read: draws the request id, installs the request's
    // context, runs the dispatch and tells the endpoint that the request has finished. With
    // `verified`, the signature is not checked again: only the body against the declared hash.
    // `built`: the request that the call's head was resolved to, its body still empty, which
    // the call's request is made from instead of being built again.
    AwsResponse dispatch(RawCall call, const std::optional<std::string>& peer_ip,
                         std::optional<HeadVerified> verified = std::nullopt,
                         std::optional<BuiltRequest> built = std::nullopt) const;

    // Resolves the service and builds its request. A signed call (an "authorization" header or an
    // "X-Amz-Credential" query parameter) names service and region in its credential scope; an
    // unsigned one goes to the first registered service that takes unsigned calls to its Host or
    // path, in region "us-east-1", marked `anonymous`. Throws "IncompleteSignature" or
    // "MissingAuthenticationToken" (403), "InvalidRegion", "UnknownService" or "AmbiguousHost"
    // (400), and "InvalidRequest" (400) for a header of signature version 2 ("AWS …"), which
    // no service takes any more.
    BuiltRequest build_request(const RawCall& call, std::string request_id) const;
    // What build_request resolves, without building the request: the serving endpoint, the
    // region, the service and whether the call is unsigned. Throws what build_request throws.
    struct Target {
        EndpointHandle endpoint;
        models::region::Region region;
        ServiceName service;
        bool anonymous = false;
    };
    Target target_of(const RawCall& call) const;
    // The request of `call` for the resolved `target`.
    static BuiltRequest built_for(Target target, const RawCall& call, std::string request_id);
    // The region that the audit of `call` names: its credential scope's, else "us-east-1".
    static std::string audit_region(const RawCall& call);
    // build_request, then the bounds of the request's body reckoned for the serving endpoint's
    // protocol (`Endpoint::protocol`): a body past them gets the parameters that refuse it
    // (RequestParameters::past_bounds), any other is left to `decode`. Never throws. With
    // `built` (what the call's head resolved to), its request takes the call's body and
    // `request_id` instead of being built again.
    Resolution resolve(const RawCall& call, const std::string& request_id,
                       std::optional<BuiltRequest> built = std::nullopt) const;
    // The parameters of a resolved request that has none yet, decoded once with the serving
    // endpoint's protocol and attached to the request for every reader. Never throws.
    void decode(BuiltRequest& built) const;

    // The request as the audit describes it; never fails. The full form copies the call when its
    // service has an endpoint, its region is enabled and its body is at most 1 MiB; otherwise
    // the reduced form keeps only the region, the method and the unsigned flag, with the service
    // "unknown".
    AwsRequest audit_request(const RawCall& call, std::string request_id, bool full) const;
    // True when `built`, resolved from `call` for the audited service of `descriptor`, is
    // already what audit_request would describe in full: the service is not global (the audit
    // names the credential scope's region), the request is prepared where the audit describes it
    // prepared, and the body is at most 1 MiB.
    static bool describes_itself(const models::service::ServiceDescriptor& descriptor,
                                 const BuiltRequest& built, const RawCall& call);

    const models::service::ServiceRegistry& services() const { return services_; }
    std::uint64_t body_limit() const { return body_limit_; }

  private:
    const models::endpoint::Endpoint* endpoint(std::string_view name) const;
    // The service that a call signed for `service` addresses: the one that takes it over, or
    // `service` itself.
    std::string signed_service(std::string service, const RawCall& call) const;
    // The first registered service that takes the unsigned call by its Host or path (among the
    // audited ones only, with `audited_only`); none when no service takes it. Throws
    // "AmbiguousHost" when the endpoints of several claim its Host.
    const models::service::ServiceDescriptor* unsigned_owner(const RawCall& call,
                                                             bool audited_only) const;
    // `unsigned_owner` among all services, none for a Host of several: whose limit an unsigned
    // call's body is held to.
    const models::service::ServiceDescriptor* path_owner(const RawCall& call) const;
    // The service whose endpoint claims the call's Host and carries its own traffic on every
    // path there; none for a call without such a Host.
    const models::service::ServiceDescriptor* whole_host_owner(const RawCall& call) const;
    const models::service::ServiceDescriptor* whole_host_owner(std::string_view host) const;
    // Whether the descriptor's endpoint claims the call's Host; each endpoint is asked once per
    // call.
    static bool claims_host(const RawCall& call,
                            const models::service::ServiceDescriptor& descriptor);
    // Whether the call is signed: an "X-Amz-Credential" query parameter, or an "authorization"
    // header, unless that header is of a scheme other than AWS's ("AWS4-…", "AWS …") and the
    // service owning the Host leaves such headers to its application.
    bool is_signed(const RawCall& call) const;
    // The descriptor of the service the call's credential scope names (unchecked), else of the
    // service that owns the Host of an unsigned call; none when neither is known.
    const models::service::ServiceDescriptor* addressed(const RawCall& call) const;
    // `error` in the shape of the service the call addresses when it can be told (see
    // refused_request), else as for a call that cannot be built: query XML for a form-encoded
    // caller, the gateway's JSON error otherwise. Every refusal made before a call reaches its
    // operation is written here or, for a resolved call, with its descriptor's shape.
    AwsResponse refusal(const RawCall& call, const AwsError& error,
                        const std::string& request_id) const;
    // The request that a refusal is written for: the call as built for its service, or, where
    // it does not build (a scope that cannot be read, a region not served, a version-2
    // signature), the call as the service it addresses would receive it, in the scope's region
    // when that is served and else in home_region. None when no service can be told.
    std::optional<AwsRequest> refused_request(const RawCall& call,
                                              const std::string& request_id) const;
    // The refusal of a header signed with signature version 2 ("AWS AKID:…"), which no service
    // takes any more: "InvalidRequest" (400). None for any other call.
    static std::optional<AwsError> outdated_signature(const RawCall& call);
    // The service a call that does not resolve addresses: the one its credential names (read
    // leniently), else the one that would take it unsigned, by Host or path; none when neither
    // is known.
    const models::service::ServiceDescriptor* refused_service(const RawCall& call) const;
    // The region a call is served in when its own cannot be: "us-east-1" when it is served,
    // else the first region served.
    const models::region::Region& home_region() const;
    // The answer to a call refused before its body is read, captured when `audited`.
    AwsResponse refused(const RawCall& call, AwsResponse response, const std::string& request_id,
                        const std::optional<std::string>& peer_ip, bool audited, bool full) const;
    // The refusal that the call's head alone earns: a service it does not resolve to, or a
    // header signature that does not verify against the payload hash it declares.
    // The request id drawn for it comes with the answer, and whether the call is audited.
    struct HeadRefusal {
        std::string request_id;
        AwsResponse response;
        bool audited = true;
    };
    // A signed call whose signature covers its body is refused when its key is refused (a key
    // nobody owns under "all", an inactive key, a bad session token). A call it does not refuse
    // leaves what its head tells in `standing`, and the caller in `verified` when the
    // signature was verified.
    // `target`: what the head resolves to, or the error that refuses it; `judged`, the
    // operation judged for it on the way. A request built for the head is left in `built`.
    struct Head {
        std::optional<Target> target;
        std::optional<AwsError> unresolved;
        std::shared_ptr<const models::request::Operation> judged;
    };
    Head head_of(const RawCall& call) const;
    std::optional<HeadRefusal> head_refusal(const RawCall& call, const Head& head,
                                            std::optional<HeadVerified>& verified,
                                            Standing& standing,
                                            std::optional<BuiltRequest>& built) const;
    // The standing of the call's head, as head_refusal finds it; unverified where it would
    // refuse the call.
    Standing head_standing(const RawCall& call) const;
    // The standing of a signed call addressed to IAM-checked `request`, with the caller in
    // `verified` when the signature covers a declared payload hash and verifies. Throws the
    // refusal (AwsError).
    Standing standing_of(const RawCall& call, const AwsRequest& request,
                         std::optional<HeadVerified>& verified) const;
    // The mode under which the call's key is checked: "all" for the operations and services
    // that refuse a key nobody owns in every mode, else the configured one.
    models::config::IamEnforcement caller_mode(std::string_view service, bool session_bound) const;
    // The caller that signed the call, verified through IAM; nothing for an anonymous request,
    // without IAM, or for a key nobody owns where the mode lets such calls go on. With a
    // `payload_hash`, the signature is verified against it instead of the body. Throws the
    // refusal (AwsError).
    std::optional<models::caller_authority::VerifiedIdentity> verify_caller(
        const RawCall& call, const AwsRequest& request, bool session_bound,
        std::optional<std::string_view> payload_hash = std::nullopt) const;
    // True for the operations that hand out or answer with data on a verified caller's behalf
    // ("CreateSession", "WriteGetObjectResponse"): they never run for an unverified caller.
    bool session_operation(const AwsRequest& request) const;
    // The first registered service that takes the call as a browser form upload; none when no
    // service does.
    const models::service::ServiceDescriptor* form_owner(const RawCall& call) const;
    // Serves a form upload to `service` whose form has been read: the service verifies the form
    // and answers, under the call's audit capture, with the gateway's decision on the request
    // it stands for (form_upload.cpp).
    AwsResponse serve_form(const models::service::ServiceDescriptor& service, const RawCall& call,
                           const std::optional<std::string>& peer_ip) const;
    // The S3-family endpoint that serves the call with its body unread, when it streams it:
    // the path is not under "/_quoravin/", the call's head resolves to a service that may
    // stream, and the endpoint prepares the request and answers `streams` true. The request so
    // prepared (its operation judged) is left in `built` for the call; the operation judged for
    // a call not streamed, in `head`.
    const models::endpoint::Endpoint* streaming_endpoint(const RawCall& call, Head& head,
                                                         std::optional<BuiltRequest>& built) const;

    // One call on its way through the stages below (gateway.cpp).
    struct Call;
    // A call refused before its body was decoded: the request as its head tells it (no body;
    // for the query protocol the form's "Action" alone), its verified caller and the decision.
    struct Predecided {
        AwsRequest head;
        models::caller_authority::VerifiedIdentity identity;
        models::authorization::AuthorizationOutcome outcome;
    };
    // The decision on a resolved call whose body has been read and is within its bounds, taken
    // before the body is decoded: refused when the call gets the full check and its caller's
    // policies allow no action of its service anywhere (CallerAuthority::refused_everywhere),
    // for an operation its head (its target header, its path, its form's "Action") names and
    // its service serves. Services that decide a call by what its body names (session-bound
    // operations, item-by-item or their own decisions, calls that need none) are not refused
    // here, nor calls that a service names only once its endpoint has prepared and judged them
    // (`audit_prepared`: CloudWatch, the S3 family). The caller verified on the way is left in
    // `caller` for the stages; a signature that does not verify leaves nothing there and refuses
    // nothing, so that the stages refuse it as ever.
    std::optional<Predecided> predecide(
        const RawCall& raw, const BuiltRequest& built, const std::optional<HeadVerified>& verified,
        std::optional<std::optional<models::caller_authority::VerifiedIdentity>>& caller) const;
    // The answer to a call so refused, the "AccessDenied" of its service's shape that the
    // decision after decoding gives, and its record: captured from its head (its operation,
    // caller and decision, no member of its body) and told to its endpoint.
    models::body_stream::StreamReply refuse_predecided(
        const RawCall& raw, Predecided refused, const std::optional<std::string>& peer_ip,
        const models::service::ServiceDescriptor& descriptor) const;
    // Record: the endpoint of `outcome`'s service hears of the finished call as `outcome` tells
    // it, and the capture takes the decisions delegated and the reply.
    void record(AwsRequest outcome, const AwsResponse& response,
                services::observability::Capture* capture,
                std::vector<models::authorization::TargetDecision> delegated) const;
    // Serves a call end to end through the one pipeline, whether its body has been read
    // (`stream` null) or is still to come: a read body that its caller may send nowhere is
    // refused before it is decoded (predecide); any other call gets its audit capture, request
    // context and decision scope; verify, prepare, authorize, confirm, respond; then the record
    // (the caller's key use, `request_finished`, the delegated decisions and the capture's
    // finish). Never throws.
    models::body_stream::StreamReply serve_call(const RawCall& call, const std::string& request_id,
                                                const std::optional<std::string>& peer_ip,
                                                models::body_stream::BodyReader* stream,
                                                std::optional<HeadVerified> verified,
                                                std::optional<BuiltRequest> built) const;
    // The stages between resolution and record; a refusal is thrown as AwsError.
    // verify: the caller from the signature (of the body read, or the declared payload hash of
    // a body to come, with the chunk signature chain of an aws-chunked one), attributed in the
    // capture.
    void verify(Call& call) const;
    // prepare: the verified caller and peer address passed on, the endpoint's prepare_request.
    void prepare(Call& call) const;
    // authorize: the decision under the enforcement mode; confirm: the caller stated again and
    // the audit intent required.
    void authorize_call(Call& call) const;
    void confirm(Call& call) const;
    // respond: the endpoint's answer, from the read body or the stream; never throws.
    models::body_stream::StreamReply respond_call(Call& call) const;
    // The stages from verify to respond for a resolved call; a refusal becomes the reply in
    // the shape of the call's service.
    models::body_stream::StreamReply run_stages(Call& call) const;
    // The operator route answered after admission that `path` names; null for none.
    const AdmittedRoute* admitted_route(std::string_view path) const;
    // True when the resolved call is audited: everything but what the services that are not
    // audited serve (data planes of load balancers and APIs). (Operator routes are answered
    // before resolution.)
    bool audited(const Resolution& resolved) const;
    // The error shape of the service named `service` (the default shape for a name not
    // registered).
    const models::service::ErrorShape& error_shape(std::string_view service) const;

    models::service::ServiceRegistry services_;
    // The places in services_.all() of the descriptors that own a whole host and have an
    // endpoint to claim it, in order: what every call, the health route's too, asks about its
    // host.
    std::vector<std::size_t> whole_host_owners_;
    models::region::RegionCatalog regions_;
    services::ids::IdSourceHandle ids_;
    std::shared_ptr<const services::observability::Observability> observability_;
    server::Router routes_;
    PartitionAnswer partition_route_;
    std::shared_ptr<const services::partitions::admission::ClientAdmission> admission_;
    std::uint64_t body_limit_ = default_body_limit;
    std::shared_ptr<const BodyMemory> body_memory_ = std::make_shared<const BodyMemory>();
    std::shared_ptr<const models::caller_authority::CallerAuthority> iam_;
    std::vector<AdmittedRoute> admitted_;
    models::config::IamEnforcement enforcement_ = models::config::IamEnforcement::Off;
};

}  // namespace quoravin::routes::gateway
