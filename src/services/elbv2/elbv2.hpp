// Elbv2: the ELBv2 service object: application load balancers, "ip" target groups, HTTP and HTTPS
// listeners, listener rules, targets, tags and attributes, all in memory (a restart begins
// empty). Built once at start and shared by reference counting with the query endpoint and, later,
// the data plane and ECS; safe for concurrent calls. Every operation throws AwsError on failure
// and then leaves the state as it was. Reads share one writer-preferring lock, changes hold it
// alone; the EC2 ledger is read before the lock is taken and the certificate source is never
// called under it (a change that needs it reserves under the lock, calls, then commits or
// releases).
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
#include "models/request.hpp"
#include "models/region.hpp"
#include "models/tag.hpp"
#include "services/clock/clock.hpp"
#include "services/elbv2/state.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/certificate_source.hpp"
#include "services/locks/writer_preferring_mutex.hpp"

namespace quoravin::services::ec2 {
class Ec2;
}
namespace quoravin::services::lambda {
class Lambda;
}
namespace quoravin::services::invocation {
class PublicRecords;
}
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
    // VPCs and subnets read from `ec2`'s ledger, and HTTP listeners on `http_port`. Without
    // with_tls it makes no HTTPS listener.
    Elbv2(std::string account, ids::IdSourceHandle ids, std::shared_ptr<const clock::Clock> clock,
          std::shared_ptr<const ec2::Ec2> ec2, std::uint16_t http_port);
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
    Elbv2& with_lambda(std::shared_ptr<lambda::Lambda> lambda);
    // The public hosted zones whose names lead to balancers. Once, at assembly.
    Elbv2& with_hosted_zones(std::shared_ptr<const invocation::PublicRecords> zones);

    const std::string& account() const { return account_; }
    std::uint16_t http_port() const { return http_port_; }
    // The TLS port; none without a certificate source.
    std::optional<std::uint16_t> tls_port() const;

    // "arn:aws:elasticloadbalancing:{region}:{account}:{kind}/{name}/{32 hex}".
    std::string arn(const Region& region, std::string_view kind, std::string_view name) const;

    // Load balancers. Throws "ValidationError" ("Invalid resource name"; EC2's message for a
    // missing subnet; "Specify two subnets in distinct availability zones of one VPC"),
    // "DuplicateLoadBalancerName".
    LoadBalancer create_balancer(const Region& region, const std::string& name,
                                 const std::vector<std::string>& subnet_ids);
    // Removes the balancer, its listeners and rules and their tags (detaching their
    // certificates); its target groups stay. Throws "LoadBalancerNotFound", a detach error.
    void delete_balancer(const Region& region, const std::string& arn);
    // The region's balancers in ARN order, narrowed to the named ones when any are named.
    // Throws "LoadBalancerNotFound" for a named one that does not exist.
    std::vector<LoadBalancer> balancers(const Region& region, const std::vector<std::string>& arns,
                                        const std::vector<std::string>& names) const;

    // Target groups. create_group makes an "ip" group; throws "ValidationError" ("Invalid
    // resource name"; EC2's message for a missing VPC), "DuplicateTargetGroupName".
    TargetGroup create_group(const Region& region, const std::string& name,
                             const std::string& vpc_id, std::uint16_t port,
                             const HealthCheck& health_check);
    // A Lambda group, with health checks when `enabled`. Throws "ValidationError" ("Invalid
    // resource name"; "Lambda targets are not configured" without with_lambda),
    // "DuplicateTargetGroupName".
    TargetGroup create_lambda_group(const Region& region, const std::string& name,
                                    const HealthCheck& health_check, bool enabled);
    // Throws "TargetGroupNotFound"; "ResourceInUse" while an ECS service, a listener or a rule
    // uses it.
    void delete_group(const Region& region, const std::string& arn);
    // The groups in ARN order (with `balancer_arn`, only those its listeners and their rules
    // forward to), narrowed to the named ones. Throws "LoadBalancerNotFound",
    // "TargetGroupNotFound".
    std::vector<TargetGroup> groups(const Region& region, const std::vector<std::string>& arns,
                                    const std::vector<std::string>& names,
                                    const std::optional<std::string>& balancer_arn) const;
    // The balancer ARNs of the listeners forwarding to the group (by default or through a rule),
    // in listener ARN order, one per listener; empty for a group that does not exist.
    std::vector<std::string> group_balancers(const Region& region,
                                             const std::string& group_arn) const;

    // Listeners. create_listener: an HTTP listener; `port` must be the HTTP port ("ValidationError"
    // "Listener port must equal the quoravin HTTP port"). create_https_listener: `port` must be
    // the TLS port of a configured source ("ValidationError" "HTTPS port must equal the configured
    // local TLS listener port"); the certificate is attached to the new listener. Both throw
    // "LoadBalancerNotFound", "TargetGroupNotFound", "ValidationError" "Target group and load
    // balancer must share a VPC", "DuplicateListener", and an attach error.
    Listener create_listener(const Region& region, const std::string& balancer_arn,
                             const std::string& group_arn, std::uint16_t port);
    Listener create_https_listener(const Region& region, const std::string& balancer_arn,
                                   const std::string& group_arn, std::uint16_t port,
                                   const std::string& certificate_arn);
    // Throws "ListenerNotFound", "ValidationError" "Certificate replacement requires an HTTPS
    // listener" / "TLS listener is not configured", an attach or detach error.
    Listener replace_listener_certificate(const Region& region, const std::string& listener_arn,
                                          const std::string& certificate_arn);
    // Removes the listener, its rules and their tags, detaching its certificate. Throws
    // "ListenerNotFound", a detach error.
    void delete_listener(const Region& region, const std::string& arn);
    // The listeners in ARN order (with `balancer_arn`, only its own), narrowed to `arns`. Throws
    // "LoadBalancerNotFound", "ListenerNotFound".
    std::vector<Listener> listeners(const Region& region, const std::vector<std::string>& arns,
                                    const std::optional<std::string>& balancer_arn) const;

    // Rules. Throw the errors of rules::validate and rules::validate_group, "PriorityInUse",
    // "TooManyRules", "RuleNotFound", "OperationNotPermitted" (a default rule's ARN).
    ListenerRule create_rule(const Region& region, const std::string& listener_arn,
                             std::uint16_t priority, const std::vector<RuleCondition>& conditions,
                             const std::string& group_arn);
    ListenerRule modify_rule(const Region& region, const std::string& rule_arn,
                             const std::optional<std::vector<RuleCondition>>& conditions,
                             const std::optional<std::string>& group_arn);
    void delete_rule(const Region& region, const std::string& rule_arn);
    // All pairs take effect together or none does; answers the rules in request order. Throws
    // "ValidationError" "Specify distinct rule ARNs" for an empty list or a repeated ARN.
    std::vector<ListenerRule> set_rule_priorities(
        const Region& region, const std::vector<std::pair<std::string, std::uint16_t>>& priorities);
    // The stored rules then the default rules (of the listener, or every listener when rule ARNs
    // are given), narrowed to `rule_arns`, by ascending priority with default rules last. Exactly
    // one of the two must be given ("ValidationError" "Specify ListenerArn or RuleArns").
    std::vector<ListenerRule> rules(const Region& region,
                                    const std::optional<std::string>& listener_arn,
                                    const std::vector<std::string>& rule_arns) const;

    // Targets. Registers (adds those not yet registered) or deregisters the targets of a group.
    // Of an "ip" group each id must be an IPv4 address in dotted-quad form ("ValidationError" "IP
    // targets must be IPv4 addresses"), neither multicast, 0.0.0.0 nor 255.255.255.255, with a
    // port ("ValidationError" "Invalid target address or port"); of a Lambda group each must pass
    // validate_lambda_target (checked against Lambda only when registering), and the group holds
    // one function at most ("ValidationError" "A Lambda target group accepts one function").
    // Throws "TargetGroupNotFound".
    void change_targets(const Region& region, const std::string& group_arn,
                        const std::vector<Target>& targets, bool register_targets);
    // The health entries of the group in target order, all or those of `targets`. A target
    // outside 127.0.0.0/8 is "unhealthy" "Target.IpUnusable". Throws "TargetGroupNotFound".
    std::vector<TargetHealth> health(const Region& region, const std::string& group_arn,
                                     const std::vector<Target>& targets) const;

    // ECS services on "ip" groups (called by ECS). validate_group throws "TargetGroupNotFound";
    // attach_service also "ValidationError" "ECS services require an IP target group".
    // sync_service replaces an attached service's task targets; it and detach_service ignore a
    // missing group or service.
    void validate_group(const Region& region, const std::string& group_arn) const;
    void attach_service(const Region& region, const std::string& group_arn,
                        const std::string& service_arn);
    void sync_service(const Region& region, const std::string& group_arn,
                      const std::string& service_arn, const std::vector<Target>& targets);
    void detach_service(const Region& region, const std::string& group_arn,
                        const std::string& service_arn);

    // Tags of balancers, groups, listeners and stored rules. validate_tags: every key 1 to 128
    // bytes, every value at most 256 ("ValidationError" "Invalid tag"); takes no lock.
    static void validate_tags(const std::vector<Tag>& tags);
    // Removes `keys` and the keys of `tags` from each resource's list, then appends `tags`.
    // Throws "Invalid tag", "ResourceNotFound" (nothing changed).
    void change_tags(const Region& region, const std::vector<std::string>& arns,
                     const std::vector<Tag>& tags, const std::vector<std::string>& keys);
    // (ARN, tags) per requested ARN in request order. Throws "ResourceNotFound".
    std::vector<std::pair<std::string, std::vector<Tag>>> tags(
        const Region& region, const std::vector<std::string>& arns) const;
    // The attribute map of what the ARN names (balancer, group, listener or rule), after checking
    // that every change sets an attribute of it to its default ("ValidationError" "Only default
    // ELB attributes are supported: {key}={value}"). Throws "ResourceNotFound".
    std::map<std::string, std::string> attributes(
        const Region& region, const std::string& arn,
        const std::vector<std::pair<std::string, std::string>>& changes) const;

    // For the data plane: the region and balancer whose DNS name is `dns_name` (lower case).
    std::optional<std::pair<Region, LoadBalancer>> balancer_by_dns(std::string_view dns_name) const;
    // For the data plane: the group that a request for `host` and `path` on the listener goes to
    // (the matching stored rule of smallest priority, else the default); none for a listener
    // that does not exist.
    std::optional<std::string> choose_group(const Region& region, const std::string& listener_arn,
                                            std::string_view host, std::string_view path) const;

    // The data plane. resolve_host: the DNS name (no trailing dot) of the balancer a Host header
    // names, directly or through the public zones' CNAME and alias records; takes no ELBv2 lock
    // while it reads the zones. forward: the whole forwarding of one claimed request, every
    // failure an "ALB HTTP {status}" reply. forward_target: the listener, rule, group and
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
        return operation(regions_[region]);
    }
    void probe(const Region& region);
    void probe_target(const Region& region, const targets::Probe& probe);
    std::optional<bool> balancer_healthy(std::string_view dns_name) const;

    // Whether every region's indexes, and the DNS names, equal the ones built afresh from the
    // records: a check for tests.
    bool indexes_hold() const;

  private:
    class Access;

    // What checking and invoking a function target takes from the service.
    lambda_targets::LambdaTargets function_targets() const;

    std::string account_;
    ids::IdSourceHandle ids_;
    std::shared_ptr<const clock::Clock> clock_;
    std::shared_ptr<const ec2::Ec2> ec2_;
    std::uint16_t http_port_;
    std::uint16_t tls_port_ = 0;
    std::shared_ptr<invocation::CertificateSource> certificates_;
    std::shared_ptr<const clients::alb_http::AlbHttp> forwarder_;
    std::shared_ptr<lambda::Lambda> lambda_;
    std::shared_ptr<const invocation::PublicRecords> hosted_zones_;

    mutable locks::WriterPreferringMutex mutex_;
    // Signalled when a balancer leaves `busy_`.
    mutable std::condition_variable_any released_;
    std::map<Region, State> regions_;
    // DNS name → (region, balancer ARN) of every balancer.
    std::map<std::string, std::pair<Region, std::string>, std::less<>> dns_names_;
    // Balancers with a certificate call in flight; other certificate changes on them wait.
    std::set<std::string> busy_;
};

}  // namespace quoravin::services::elbv2
