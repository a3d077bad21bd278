// Elbv2: the ELBv2 service object: application load balancers, "ip" and Lambda target groups,
// HTTP and HTTPS listeners, listener rules, targets, tags and attributes, all in memory (a
// restart begins empty). It owns the state and the collaborators, serves the data plane
// (forwarding, health probes, Lambda targets) and hands out one component per area of the API
// (components.hpp), which its callers include. Built once at start and shared by reference
// counting with the query endpoint, the data plane and ECS; safe for concurrent calls. Every
// operation throws AwsError on failure and then leaves the state as it was. Reads share one
// writer-preferring lock, changes hold it alone; the EC2 ledger is read before the lock is taken
// and the certificate source is never called under it (a change that needs it reserves under the
// lock, calls, then commits or releases).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/elbv2/records.hpp"
#include "models/region.hpp"
#include "models/request.hpp"
#include "models/tag.hpp"
#include "services/clock/clock.hpp"
#include "services/elbv2/state.hpp"
#include "services/engine/region_state.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/certificate_source.hpp"
#include "services/locks/writer_preferring_mutex.hpp"

namespace quoravin::services::invocation {
class FunctionInvocation;
class PublicRecords;
class ServiceFunctions;
class VpcNetworks;
}  // namespace quoravin::services::invocation
namespace quoravin::clients::alb_http {
class AlbHttp;
}

namespace quoravin::services::elbv2 {

namespace lambda_targets {
struct LambdaTargets;
}
namespace targets {
struct Probe;
}
class Component;
class Balancers;
class TargetGroups;
class Listeners;
class ListenerRules;
class Targets;
class Metadata;

using models::elbv2::HealthCheck;
using models::elbv2::RuleCondition;
using models::elbv2::Target;
using models::elbv2::TargetHealth;
using models::region::Region;

// The DNS suffix of every balancer and the hosted zone its replies name.
inline constexpr std::string_view balancer_domain = "elb.localhost";
inline constexpr std::string_view hosted_zone_id = "ZLOCALALB";

// Where one forwarded request goes: a target of a group of the region. `port` 0 is a Lambda
// target, whose `target_id` is the function's ARN.
struct ForwardTarget {
    Region region;
    std::string target_group_arn;
    std::string target_id;
    std::uint16_t port = 0;
    bool operator==(const ForwardTarget&) const = default;
};

class Elbv2 {
  public:
    // The service for `account`, with ARNs and DNS names from `ids`, creation times from `clock`,
    // VPCs and subnets read from `ec2`, and HTTP listeners on `http_port`. Without
    // with_tls it makes no HTTPS listener.
    Elbv2(std::string account, ids::IdSourceHandle ids, std::shared_ptr<const clock::Clock> clock,
          std::shared_ptr<const invocation::VpcNetworks> ec2, std::uint16_t http_port);
    ~Elbv2();
    Elbv2(const Elbv2&) = delete;
    Elbv2& operator=(const Elbv2&) = delete;

    // HTTPS listeners on `tls_port` with certificates of `certificates` (replacing any earlier
    // source). Once, at assembly, before the service is shared.
    Elbv2& with_tls(std::uint16_t tls_port,
                    std::shared_ptr<invocation::CertificateSource> certificates);

    // The hop to "ip" targets, for forwarded requests and health probes. Once, at assembly.
    Elbv2& with_forwarder(std::shared_ptr<const clients::alb_http::AlbHttp> forwarder);
    // Lambda groups and their function targets. Once, at assembly.
    Elbv2& with_lambda(std::shared_ptr<const invocation::ServiceFunctions> functions,
                       std::shared_ptr<const invocation::FunctionInvocation> invocation);
    // The public hosted zones whose names lead to balancers. Once, at assembly.
    Elbv2& with_hosted_zones(std::shared_ptr<const invocation::PublicRecords> zones);

    const std::string& account() const { return account_; }
    std::uint16_t http_port() const { return http_port_; }
    // The TLS port; none without a certificate source.
    std::optional<std::uint16_t> tls_port() const;

    // models::elbv2::resource_arn of the service's account, its id 32 new hex digits.
    std::string arn(const Region& region, std::string_view kind, std::string_view name) const;

    // The components, one per area; each lives as long as the service and works on its state.
    Balancers& balancers() const;
    TargetGroups& target_groups() const;
    Listeners& listeners() const;
    ListenerRules& listener_rules() const;
    Targets& targets() const;
    Metadata& metadata() const;

    // The data plane. resolve_host: the DNS name (no trailing dot) of the balancer a Host header
    // names, directly or through the public zones' CNAME and alias records; takes no ELBv2 lock
    // while it reads the zones, and throws their "ServiceUnavailable" when they are still
    // loading past the wait's bound. forward: the whole forwarding of one claimed request, every
    // failure an "ALB HTTP {status}" reply (503 for zones still loading). forward_target: the listener, rule, group and
    // eligible target (round robin) for a request to the balancer. tls_certificate: the (region,
    // certificate ARN) of the first HTTPS listener of the balancer a TLS server name names.
    // dns_target_exists: whether a balancer has the name (any case, trailing dots ignored).
    std::optional<std::string> resolve_host(std::string_view host) const;
    AwsResponse forward(const AwsRequest& request) const;
    std::optional<ForwardTarget> forward_target(std::string_view dns_name,
                                                std::optional<std::uint16_t> port,
                                                const AwsRequest& request) const;
    std::optional<std::pair<std::string, std::string>> tls_certificate(
        std::string_view server_name) const;
    bool dns_target_exists(std::string_view name) const;
    // The regions that hold ELBv2 state, in order.
    std::vector<Region> all_regions() const;

    // Lambda targets. validate_lambda_target: the target must be a function ARN of this account
    // and region (and, with `check`, an existing function whose policy lets the group invoke
    // it). invoke_lambda_target: the request as the function's event and its reply as the
    // response; every failure is an "ALB HTTP {status}" reply.
    void validate_lambda_target(const Region& region, const std::string& group_arn,
                                const Target& target, bool check) const;
    AwsResponse invoke_lambda_target(const Region& region, const std::string& group_arn,
                                     const Target& target, const AwsRequest& request) const;

    // Health probes. with: runs `operation` on the region's State (made empty when absent) under
    // the exclusive lock and gives its result. probe: one pass over the region: the due probes
    // of its groups with health checks, stamped under the lock, then run (up to 8 at once) with
    // the lock released, each outcome applied to the entry whose probe id it names.
    // probe_target: runs one probe and applies its outcome. balancer_healthy: whether the
    // balancer of that DNS name (any case, trailing dots ignored) has an eligible target in each
    // group its listeners and rules forward to; none for a name of no balancer.
    template <class Operation>
    auto with(const Region& region, Operation&& operation) {
        std::unique_lock lock(mutex_);
        return operation(writable(region));
    }
    void probe(const Region& region);
    void probe_target(const Region& region, const targets::Probe& probe);
    std::optional<bool> balancer_healthy(std::string_view dns_name) const;

    // Whether every region's indexes, and the DNS names, equal the ones built afresh from the
    // records: a check for tests.
    bool indexes_hold() const;

  private:
    class Access;
    friend class Component;

    // What checking and invoking a function target takes from the service.
    lambda_targets::LambdaTargets function_targets() const;
    // The region's state, under the service lock: shared for `readable` (an empty State for a
    // region never changed), exclusive for `writable` (made empty when absent). References stay
    // valid while the lock is held: every change holds it exclusively.
    const State& readable(const Region& region) const;
    State& writable(const Region& region);

    std::string account_;
    ids::IdSourceHandle ids_;
    std::shared_ptr<const clock::Clock> clock_;
    std::shared_ptr<const invocation::VpcNetworks> ec2_;
    std::uint16_t http_port_;
    std::uint16_t tls_port_ = 0;
    std::shared_ptr<invocation::CertificateSource> certificates_;
    std::shared_ptr<const clients::alb_http::AlbHttp> forwarder_;
    std::shared_ptr<const invocation::ServiceFunctions> functions_;
    std::shared_ptr<const invocation::FunctionInvocation> invocation_;
    std::shared_ptr<const invocation::PublicRecords> hosted_zones_;
    // The components (elbv2.cpp), made with the service.
    struct Components;
    std::unique_ptr<Components> components_;

    // Guards the regions' states together with the DNS index and the busy balancers: the data
    // plane reads a region's records under the same hold as the index that led to them, and a
    // certificate change waits on it for its balancer. The region state's own lock nests inside
    // it, uncontended.
    mutable locks::WriterPreferringMutex mutex_;
    // Signalled when a balancer leaves `busy_`.
    mutable std::condition_variable_any released_;
    // The catalog of each region. Changes check before they write, so there is nothing to undo.
    mutable engine::RegionState<State, engine::NoNotice> regions_{engine::Rollback::journal};
    // DNS name → (region, balancer ARN) of every balancer.
    std::map<std::string, std::pair<Region, std::string>, std::less<>> dns_names_;
    // Balancers with a certificate call in flight; other certificate changes on them wait.
    std::set<std::string> busy_;
};

}  // namespace quoravin::services::elbv2
