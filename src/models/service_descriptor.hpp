// ServiceDescriptor: what the gateway and the assembly know of one service, exported by the
// service's routes/ folder and registered once in main/; ServiceRegistry holds them. Both are
// built at start and then shared read-only: every function a descriptor holds must be safe from
// any request thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/audit_classification.hpp"
#include "models/caller_authority.hpp"
#include "models/error.hpp"
#include "models/form_upload.hpp"
#include "models/permission_target.hpp"
#include "models/raw_call.hpp"
#include "models/request.hpp"
#include "models/request_protocol.hpp"
#include "models/tag.hpp"

namespace quoravin::models::endpoint {
class Endpoint;  // models/endpoint.hpp
}

namespace quoravin::models::service {

using EndpointHandle = std::shared_ptr<const endpoint::Endpoint>;
using raw_call::RawCall;

// How a refusal that the gateway makes (a failed signature, a denied decision, a body too
// large) is written for the callers of one service.
struct ErrorShape {
    // Answered as query XML whatever the caller sends; otherwise only form-encoded callers are.
    bool query = false;
    // What "AccessDenied" is shown as; none: "AccessDeniedException" to JSON callers, kept for
    // query callers.
    std::optional<std::string> access_denied;
    // What "SignatureDoesNotMatch" is shown as to JSON callers, with its status (the message
    // stays); none: kept, with its 403. Query callers always get "SignatureDoesNotMatch".
    struct Recoded {
        std::string code;
        std::uint16_t status = 0;
    };
    std::optional<Recoded> signature_mismatch;
    // The JSON error carries the CRC-32 header that the service's clients check on every reply.
    bool checksum = false;
    // The service's own error document, used for every caller in place of the forms above.
    std::function<AwsResponse(const AwsError&, const AwsRequest&)> encode;
};

// When the services are stopped: once the stop is asked for (end what holds connections open,
// such as long polls), and once the listeners have drained.
enum class Stopping { requested, drained };

// What a service needs to know of the server it runs in.
struct Serving {
    // The connections the server serves at once.
    std::size_t max_connections = 0;
    // How long the stop waits for calls in flight, and so how long a service may take for its
    // own drain.
    std::chrono::milliseconds drain_grace{0};
};

// A file a service seals with the account's master key outside the catalog directory.
struct SealedFile {
    // Relative to the data directory.
    std::string path;
    // What it holds, as a refused start names it ("the monitoring database").
    std::string holds;
};

// The IAM targets of one call for the account (each action with the resource it acts on);
// nothing when the service's rules do not list the operation. Throws AwsError for input the
// rules need and the call lacks.
using ActionRules = std::function<std::optional<std::vector<endpoint::PermissionTarget>>(
    const AwsRequest& request, const std::string& account)>;

// The full check of a call that the service decides item by item instead of as a whole (S3's
// multi-object delete, object by object): true when it decided the call, leaving what it
// refused item by item on the request for its endpoint; false for a call decided as a whole.
// Throws the refusal of the whole call (AwsError).
using ItemAuthorization = std::function<bool(
    const caller_authority::CallerAuthority& authority, AwsRequest& request,
    const caller_authority::VerifiedIdentity& identity, const endpoint::Endpoint& endpoint)>;

struct ServiceDescriptor {
    // The name that credential scopes and the gateway's tables use ("s3", "sqs" …).
    std::string name;
    // The request layer; none for a service whose rules the gateway already keeps but which is
    // not built yet (its calls are refused as "UnknownService").
    EndpointHandle endpoint;

    // Resolution.
    // Calls signed for one of these names are this service's when `takes_over` says so (a
    // service that shares its signing name with another).
    std::vector<std::string> takes_signed;
    std::function<bool(const RawCall&)> takes_over;
    // The service lives in one region ("us-east-1") whatever the credential scope says.
    bool global = false;
    // Partitions never separate its callers from it (as for a global service), though it serves
    // the region its calls are signed for.
    bool unpartitioned = false;
    // Unsigned calls: the service takes those to the hosts its endpoint claims, and those for
    // which `unsigned_path` is true. Unsigned calls are tried in the order of registration.
    bool takes_unsigned = false;
    std::function<bool(const RawCall&)> unsigned_path;
    // Its calls name their operation in the call itself, by an "x-amz-target" header or an
    // "Action" parameter, never by method and path (json_service sets it; a query service needs
    // not): a call naming no operation it serves is refused by its endpoint as unserved, with no
    // decision on an action that does not exist.
    bool names_operations = false;
    // Its unsigned calls may be presigned URLs, whose query carries the signature: one presigned
    // with signature version 2 ("AWSAccessKeyId" and "Signature") is refused as an outdated
    // mechanism instead of being served as anonymous.
    bool presigned_urls = false;
    // Its hosts carry its own traffic on every path: the operator routes and browser uploads
    // are not answered there.
    bool owns_whole_host = false;
    // At the hosts its endpoint claims, an "authorization" header of a scheme other than AWS's
    // signatures ("AWS4-…", "AWS …") is the application's own: the call counts as unsigned.
    bool foreign_authorization = false;

    // The audit describes a call as the endpoint's prepare_request leaves it (where a request
    // names its resource only once prepared, as a bucket named by the host).
    bool audit_prepared = false;

    // Bodies.
    // The largest body a call may send (the server's limit when it is lower); none: the
    // server's limit.
    std::optional<std::uint64_t> body_limit;
    // Unsigned calls to its hosts are held to this limit instead.
    std::optional<std::uint64_t> unsigned_body_limit;
    // The most members (query pairs, JSON values) a call's body may hold; none: no bound. A body
    // of many tiny members decodes to many times its size, so a service whose calls all hold few
    // sets one, and a body past it is refused before it is decoded.
    std::optional<std::size_t> most_body_members;
    // How many times its bytes a body's decoded form may hold (beyond an allowance every body
    // has), where its calls' ordinary members take more than most; none: the gateway's own
    // multiple. A body past it is refused before it is decoded.
    std::optional<std::size_t> decoded_multiple;
    // Its query calls' bodies are forms whatever their Content-Type says (EC2, ELBv2, RDS):
    // the gateway's one decoding reads them so, and the decision with it.
    bool form_body_any_type = false;
    // The endpoint may take a body as a stream (Endpoint::streams decides per call).
    bool streams = false;
    // Browser form uploads the service takes in place of signed calls.
    std::optional<form_upload::FormUpload> form_upload;

    // Authentication and authorization.
    // The prefix of its IAM actions where it differs from `name` ("cloudwatch" for calls signed
    // for "monitoring"); empty: `name`.
    std::string iam_prefix;
    // The prefix its IAM actions carry: `iam_prefix`, else `name`.
    const std::string& action_prefix() const { return iam_prefix.empty() ? name : iam_prefix; }
    // Decides its calls itself, so that the gateway's decision needs no target of them: every
    // call passes it (KMS, which judges the key policy with the caller's identity policies).
    bool decides_itself = false;
    // The calls that pass without the gateway's decision, for the service judges their caller
    // itself (STS's AssumeRole and GetCallerIdentity, S3's CreateSession); none: every call is
    // decided.
    std::function<bool(const AwsRequest&)> needs_no_decision;
    // The tags a call asks for, as its service decodes them: the decision's "aws:RequestTag/…"
    // and "aws:TagKeys". Never throws; none: the decision reads no request tags from the call's
    // parameters (a service that reads its tags in its own way hands them to `authorization`).
    std::function<std::vector<tag::Tag>(const AwsRequest&)> request_tags;
    // Refuses a key nobody owns in every enforcement mode.
    bool strict_keys = false;
    // Every call needs a verified caller and a decision, whatever the mode.
    bool always_checked = false;
    // Its calls get the full check under the enforcement mode "iam-only" (IAM's own).
    bool checked_under_iam_only = false;
    // Its resources may carry policies of their own that let a caller act (an endpoint's
    // `authorization`, a target's policy of an acting row): false for a service whose resources
    // carry none, whose calls a caller's identity policies that allow none of its actions refuse
    // before their bodies are decoded (an explicit denial of them all refuses them in any
    // service).
    bool resource_policies = true;
    // Decides the calls it takes apart item by item under the full check; none: every call is
    // decided as a whole.
    ItemAuthorization item_authorization;
    // The IAM actions on its resources' policies that the account's root may always take,
    // whatever those policies say, as the real service documents it (S3's GetBucketPolicy,
    // PutBucketPolicy and DeleteBucketPolicy); none: its resource policies bind the root as
    // they bind any caller. The policy decision applies them (services/policy/root_exemption).
    std::vector<std::string> root_policy_calls;
    // The operations that act on a verified caller's behalf and so never run for another.
    // Judged before the endpoint prepares the request (unless the streamed road has prepared
    // it while resolving the call).
    std::function<bool(const AwsRequest&)> session_bound;
    // The operation of a request as the endpoint prepared it; the gateway judges it once per
    // call and carries it on the request (AwsRequest::operation). Never throws: a request that
    // no operation fits gets its refusal. The judgment may be of the service's own type, derived
    // from Operation, keeping what the classifier decoded for the service's other readers.
    std::function<std::shared_ptr<const request::Operation>(const AwsRequest&)> classify;

    // Replies and audit.
    ErrorShape errors;
    // Its own CORS rules answer browsers only at the hosts its endpoint claims: a path-style
    // preflight that announces a signed call gets the gateway's open answer.
    bool cors_by_host = false;
    // Calls are captured for the audit trail.
    bool audited = true;

    // Wire, catalogs, CORS and IAM actions.
    // How its requests carry their parameters when its endpoint names no protocol of its own,
    // and for its requests built away from the gateway.
    request::Protocol protocol = request::Protocol::Json;
    // Decides per request in place of `protocol`, for a service that speaks more than one.
    std::function<request::Protocol(const AwsRequest&)> protocol_of;
    // The catalogs it keeps whose committed changes the audit hub hears of.
    std::vector<std::string> observed_catalogs;
    // Its files sealed with the master key outside the catalogs: while one exists, a start
    // with the key gone refuses to make a new key.
    std::vector<SealedFile> sealed_files;
    // Browsers get its own CORS answers, never the gateway's open ones (see `cors_by_host`).
    bool own_cors = false;
    // The IAM action map's rows for its calls; none: the calls are not covered (IAM's own are
    // decided by the directory's rows).
    ActionRules actions;
    // Audit classification: how the audit registry names its calls and reads their resources.
    audit::Classification classification;

    // Life: `start` once the server's limits are known, before the first call; `stop` at each
    // stage of the stop, in the reverse order of registration. Neither may throw.
    std::function<void(const Serving&)> start;
    std::function<void(Stopping, const Serving&)> stop;
};

// The descriptor of a JSON service whose calls all carry the "x-amz-target" prefix `target`
// ("Logs_20140328."), by which the audit names them; its other rules as a plain descriptor's.
ServiceDescriptor json_service(std::string_view name, EndpointHandle endpoint,
                               std::string target);

// The registered services by name, in the order of registration. Built once at start (a later
// descriptor of the same name replaces the earlier one in place); read-only afterwards.
class ServiceRegistry {
  public:
    ServiceRegistry& add(ServiceDescriptor descriptor);

    // The descriptor named `name`, built or not; null when nothing is registered under it.
    const ServiceDescriptor* find(std::string_view name) const;
    // The endpoint serving `name`; null when the service is not built.
    const endpoint::Endpoint* endpoint(std::string_view name) const;
    const std::vector<ServiceDescriptor>& all() const { return descriptors_; }
    // The protocol of the service `request` names: its descriptor's rule; Json for a name
    // nobody registered.
    request::Protocol protocol(const AwsRequest& request) const;

    // Runs every `start`, in order; then every `stop` of one stage, in reverse order.
    void start(const Serving& serving) const;
    void stop(Stopping stage, const Serving& serving) const;

  private:
    std::vector<ServiceDescriptor> descriptors_;
};

// The rules of every service the process knows, built or not, for code that meets a request
// away from the gateway (a request built elsewhere, the IAM action map). main/ makes them known
// once at start; until then none are. `rules` must outlive every later call of `known`.
void make_known(const ServiceRegistry& rules);
const ServiceRegistry& known();

}  // namespace quoravin::models::service
