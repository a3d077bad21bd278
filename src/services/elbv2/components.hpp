// The components of the ELBv2 service, one per area of its API, which the service (`Elbv2`,
// elbv2.hpp) builds and hands out: balancers, target groups, listeners, listener rules, targets
// and the tags and attributes of them all. Each works on the state the components share
// (Shared, shared.hpp) under its lock and reaches the others only through the faces it is handed
// (faces.hpp); it is the service's own (never copied), lives as long as the service and is safe
// from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/elbv2/records.hpp"
#include "models/tag.hpp"
#include "services/elbv2/faces.hpp"
#include "services/elbv2/shared.hpp"
#include "services/engine/component.hpp"
#include "services/invocation/service_targets.hpp"

namespace quoravin::services::elbv2 {

// Balancers: the load balancers of ELBv2 (create, delete, describe, find by DNS name).
class Balancers final : engine::Component<Shared> {
  public:
    using Component::Component;

    // Throws "ValidationError" ("Invalid resource name"; EC2's message for a missing subnet;
    // "Specify two subnets in distinct availability zones of one VPC"),
    // "DuplicateLoadBalancerName".
    LoadBalancer create(const Region& region, const std::string& name,
                        const std::vector<std::string>& subnet_ids);
    // Removes the balancer, its listeners and rules and their tags (detaching their
    // certificates); its target groups stay. Throws "LoadBalancerNotFound", a detach error.
    void remove(const Region& region, const std::string& arn);
    // The region's balancers in ARN order, narrowed to the named ones when any are named.
    // Throws "LoadBalancerNotFound" for a named one that does not exist.
    std::vector<LoadBalancer> list(const Region& region, const std::vector<std::string>& arns,
                                   const std::vector<std::string>& names) const;
    // The region and balancer whose DNS name is `dns_name` (lower case).
    std::optional<std::pair<Region, LoadBalancer>> by_dns(std::string_view dns_name) const;
};

// TargetGroups: the target groups of ELBv2, "ip" and Lambda (create, delete, describe, the
// balancers that forward to one).
class TargetGroups final : engine::Component<Shared> {
  public:
    // `functions` tells whether Lambda groups can be made.
    TargetGroups(Shared& shared, const FunctionChecks& functions)
        : Component(shared), functions_(functions) {}

    // An "ip" group; throws "ValidationError" ("Invalid resource name"; EC2's message for a
    // missing VPC), "DuplicateTargetGroupName".
    TargetGroup create(const Region& region, const std::string& name, const std::string& vpc_id,
                       std::uint16_t port, const HealthCheck& health_check);
    // A Lambda group, with health checks when `enabled`. Throws "ValidationError" ("Invalid
    // resource name"; "Lambda targets are not configured" without with_lambda),
    // "DuplicateTargetGroupName".
    TargetGroup create_lambda(const Region& region, const std::string& name,
                              const HealthCheck& health_check, bool enabled);
    // Throws "TargetGroupNotFound"; "ResourceInUse" while an ECS service, a listener or a rule
    // uses it.
    void remove(const Region& region, const std::string& arn);
    // The groups in ARN order (with `balancer_arn`, only those its listeners and their rules
    // forward to), narrowed to the named ones. Throws "LoadBalancerNotFound",
    // "TargetGroupNotFound".
    std::vector<TargetGroup> list(const Region& region, const std::vector<std::string>& arns,
                                  const std::vector<std::string>& names,
                                  const std::optional<std::string>& balancer_arn) const;
    // The balancer ARNs of the listeners forwarding to the group (by default or through a rule),
    // in listener ARN order, one per listener; empty for a group that does not exist.
    std::vector<std::string> balancers_of(const Region& region, const std::string& group_arn) const;

  private:
    // Stores a new group unless its name is taken ("DuplicateTargetGroupName").
    TargetGroup store(const Region& region, TargetGroup group);

    const FunctionChecks& functions_;
};

// Listeners: the HTTP and HTTPS listeners of ELBv2 and their certificates. The certificate
// source is called with the lock released (listeners.cpp).
class Listeners final : engine::Component<Shared> {
  public:
    using Component::Component;

    // An HTTP listener; `port` must be the HTTP port ("ValidationError" "Listener port must
    // equal the quoravin HTTP port"). create_https: `port` must be the TLS port of a configured
    // source ("ValidationError" "HTTPS port must equal the configured local TLS listener
    // port"); the certificate is attached to the new listener. Both throw
    // "LoadBalancerNotFound", "TargetGroupNotFound", "ValidationError" "Target group and load
    // balancer must share a VPC", "DuplicateListener", and an attach error.
    Listener create(const Region& region, const std::string& balancer_arn,
                    const std::string& group_arn, std::uint16_t port);
    Listener create_https(const Region& region, const std::string& balancer_arn,
                          const std::string& group_arn, std::uint16_t port,
                          const std::string& certificate_arn);
    // Throws "ListenerNotFound", "ValidationError" "Certificate replacement requires an HTTPS
    // listener" / "TLS listener is not configured", an attach or detach error.
    Listener replace_certificate(const Region& region, const std::string& listener_arn,
                                 const std::string& certificate_arn);
    // Removes the listener, its rules and their tags, detaching its certificate. Throws
    // "ListenerNotFound", a detach error.
    void remove(const Region& region, const std::string& arn);
    // The listeners in ARN order (with `balancer_arn`, only its own), narrowed to `arns`. Throws
    // "LoadBalancerNotFound", "ListenerNotFound".
    std::vector<Listener> list(const Region& region, const std::vector<std::string>& arns,
                               const std::optional<std::string>& balancer_arn) const;
};

// ListenerRules: the stored and default rules of ELBv2 listeners, and the group a request is
// routed to. The rule checks themselves are free functions (rules.hpp).
class ListenerRules final : engine::Component<Shared> {
  public:
    using Component::Component;

    // These throw the errors of rules::validate and rules::validate_group, "PriorityInUse",
    // "TooManyRules", "RuleNotFound", "OperationNotPermitted" (a default rule's ARN).
    ListenerRule create(const Region& region, const std::string& listener_arn,
                        std::uint16_t priority, const std::vector<RuleCondition>& conditions,
                        const std::string& group_arn);
    ListenerRule modify(const Region& region, const std::string& rule_arn,
                        const std::optional<std::vector<RuleCondition>>& conditions,
                        const std::optional<std::string>& group_arn);
    void remove(const Region& region, const std::string& rule_arn);
    // All pairs take effect together or none does; answers the rules in request order. Throws
    // "ValidationError" "Specify distinct rule ARNs" for an empty list or a repeated ARN.
    std::vector<ListenerRule> set_priorities(
        const Region& region, const std::vector<std::pair<std::string, std::uint16_t>>& priorities);
    // The stored rules then the default rules (of the listener, or every listener when rule ARNs
    // are given), narrowed to `rule_arns`, by ascending priority with default rules last. Exactly
    // one of the two must be given ("ValidationError" "Specify ListenerArn or RuleArns").
    std::vector<ListenerRule> list(const Region& region,
                                   const std::optional<std::string>& listener_arn,
                                   const std::vector<std::string>& rule_arns) const;
    // The group that a request for `host` and `path` on the listener goes to (the matching stored
    // rule of smallest priority, else the default); none for a listener that does not exist.
    std::optional<std::string> choose_group(const Region& region, const std::string& listener_arn,
                                            std::string_view host, std::string_view path) const;
};

// Targets: the targets of ELBv2 groups, registered through the API or pushed by ECS for the
// services attached to a group, and their health entries.
class Targets final : public invocation::ServiceTargets, engine::Component<Shared> {
  public:
    // `functions` checks the targets of Lambda groups.
    Targets(Shared& shared, const FunctionChecks& functions)
        : Component(shared), functions_(functions) {}

    // Registers (adds those not yet registered) or deregisters the targets of a group. Of an
    // "ip" group each id must be an IPv4 address in dotted-quad form ("ValidationError" "IP
    // targets must be IPv4 addresses"), neither multicast, 0.0.0.0 nor 255.255.255.255, with a
    // port ("ValidationError" "Invalid target address or port"); of a Lambda group each must pass
    // validate_lambda_target (checked against Lambda only when registering), and the group holds
    // one function at most ("ValidationError" "A Lambda target group accepts one function").
    // Throws "TargetGroupNotFound".
    void change(const Region& region, const std::string& group_arn,
                const std::vector<Target>& targets, bool register_targets);
    // The health entries of the group in target order, all or those of `targets`. A target
    // outside 127.0.0.0/8 is "unhealthy" "Target.IpUnusable". Throws "TargetGroupNotFound".
    std::vector<TargetHealth> health(const Region& region, const std::string& group_arn,
                                     const std::vector<Target>& targets) const;

    // ECS services on "ip" groups (called by ECS). validate_group throws "TargetGroupNotFound";
    // attach_service also "ValidationError" "ECS services require an IP target group".
    // sync_service replaces an attached service's task targets; it and detach_service ignore a
    // missing group or service.
    void validate_group(const Region& region, const std::string& group_arn) const override;
    void attach_service(const Region& region, const std::string& group_arn,
                        const std::string& service_arn) override;
    void sync_service(const Region& region, const std::string& group_arn,
                      const std::string& service_arn, const std::vector<Target>& targets) override;
    void detach_service(const Region& region, const std::string& group_arn,
                        const std::string& service_arn) override;

  private:
    const FunctionChecks& functions_;
};

// Metadata: the tags of ELBv2 balancers, groups, listeners and stored rules, and their attribute
// maps (the tables are in metadata.hpp).
class Metadata final : engine::Component<Shared> {
  public:
    using Component::Component;

    // Every key 1 to 128 bytes, every value at most 256 ("ValidationError" "Invalid tag"); takes
    // no lock.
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
};

}  // namespace quoravin::services::elbv2
