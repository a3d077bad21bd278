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

#include "models/endpoint.hpp"
#include "models/error.hpp"
#include "models/raw_call.hpp"
#include "models/request.hpp"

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

// The operation one call makes, as the audit names it.
struct AuditedOperation {
    std::string name;
    bool read_only = false;
    // A management event; otherwise a data event.
    bool management = true;
};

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
    // Unsigned calls: the service takes those to the hosts its endpoint claims, and those for
    // which `unsigned_path` is true. Unsigned calls are tried in the order of registration.
    bool takes_unsigned = false;
    std::function<bool(const RawCall&)> unsigned_path;
    // Its hosts carry its own traffic on every path: the operator routes and browser uploads
    // are not answered there.
    bool owns_whole_host = false;

    // The audit describes a call as the endpoint's prepare_request leaves it (where a request
    // names its resource only once prepared, as a bucket named by the host).
    bool audit_prepared = false;

    // Bodies.
    // The largest body a call may send (the server's limit when it is lower); none: the
    // server's limit.
    std::optional<std::uint64_t> body_limit;
    // Unsigned calls to its hosts are held to this limit instead.
    std::optional<std::uint64_t> unsigned_body_limit;
    // The endpoint may take a body as a stream (Endpoint::streams decides per call).
    bool streams = false;

    // Authentication and authorization.
    // Refuses a key nobody owns in every enforcement mode.
    bool strict_keys = false;
    // Every call needs a verified caller and a decision, whatever the mode.
    bool always_checked = false;
    // The operations that act on a verified caller's behalf and so never run for another.
    std::function<bool(const AwsRequest&)> session_bound;

    // Replies and audit.
    ErrorShape errors;
    // Its own CORS rules answer browsers only at the hosts its endpoint claims: a path-style
    // preflight that announces a signed call gets the gateway's open answer.
    bool cors_by_host = false;
    // Calls are captured for the audit trail.
    bool audited = true;

    // Audit naming, for a service whose operations the built-in operation inventory does not
    // list: the operation a call makes, or none when it names none.
    std::function<std::optional<AuditedOperation>(const AwsRequest&)> audit_operation;

    // Life: `start` once the server's limits are known, before the first call; `stop` at each
    // stage of the stop, in the reverse order of registration. Neither may throw.
    std::function<void(const Serving&)> start;
    std::function<void(Stopping, const Serving&)> stop;
};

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

    // Runs every `start`, in order; then every `stop` of one stage, in reverse order.
    void start(const Serving& serving) const;
    void stop(Stopping stage, const Serving& serving) const;

  private:
    std::vector<ServiceDescriptor> descriptors_;
};

}  // namespace quoravin::models::service
