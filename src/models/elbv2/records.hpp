// The records of ELBv2: application load balancers, their listeners and listener rules, target
// groups with their targets and the targets' health. Plain values; safe to copy and to share
// read-only between threads (a group's round-robin counter is the one member that may change
// under readers, and it is atomic).
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "models/date_time.hpp"

namespace quoravin::models::elbv2 {

// One of the two subnets a balancer spans, with the availability zone EC2 gave for it.
struct BalancerSubnet {
    std::string subnet_id;
    std::string zone;

    bool operator==(const BalancerSubnet&) const = default;
};

// An internet-facing IPv4 application load balancer; always "active".
struct LoadBalancer {
    std::string arn;
    std::string name;      // 1 to 32 letters, digits and inner "-"; unique in its region
    std::string dns_name;  // "{name}-{16 hex}.{region}.elb.localhost", lower case
    std::string vpc_id;
    std::vector<BalancerSubnet> subnets;  // exactly two, in the order EC2 returned them
    date_time::Instant created;

    bool operator==(const LoadBalancer&) const = default;
};

// A listener forwarding by default to one target group; HTTPS exactly when it has a certificate.
struct Listener {
    std::string arn;
    std::string load_balancer_arn;
    std::string target_group_arn;
    std::optional<std::string> certificate_arn;
    std::uint16_t port = 0;

    bool https() const { return certificate_arn.has_value(); }
    // "HTTPS" or "HTTP".
    const char* protocol() const { return https() ? "HTTPS" : "HTTP"; }

    bool operator==(const Listener&) const = default;
};

// A condition of a listener rule: "host-header" or "path-pattern" with its patterns.
struct RuleCondition {
    std::string field;
    std::vector<std::string> values;

    bool operator==(const RuleCondition&) const = default;
};

// A listener rule forwarding to one target group. A stored rule has a priority (1 to 50000) and
// one or two conditions; a listener's default rule (never stored) has neither, and its ARN is the
// listener's followed by "/default".
struct ListenerRule {
    std::string arn;
    std::string listener_arn;
    std::vector<RuleCondition> conditions;
    std::string target_group_arn;
    std::optional<std::uint16_t> priority;

    bool is_default() const { return !priority.has_value(); }

    bool operator==(const ListenerRule&) const = default;
};

// How a group's targets are probed. The protocol ("HTTP") and matcher ("200") are constants.
struct HealthCheck {
    std::string path = "/health";
    std::optional<std::uint16_t> port;  // none: each target's own (traffic) port
    std::uint32_t interval_seconds = 30;
    std::uint32_t timeout_seconds = 5;
    std::uint32_t healthy_threshold = 5;
    std::uint32_t unhealthy_threshold = 2;

    bool operator==(const HealthCheck&) const = default;
};

// A target: an IPv4 address in canonical dotted-quad form with its port ("ip" groups), or a
// function ARN with port 0 (Lambda groups). Ordered by id as bytes, then by port.
struct Target {
    std::string id;
    std::uint16_t port = 0;

    auto operator<=>(const Target&) const = default;
    bool operator==(const Target&) const = default;
};

// The health of one target of a group.
struct TargetHealth {
    Target target;
    std::string state;   // "initial", "unavailable", "healthy", "unhealthy" or "unused"
    std::string reason;  // a reason code, empty when none
    // The text rendered as the health's Description; the reason code itself unless the reason
    // has a text of its own ("Target.IpUnusable"). Empty exactly when `reason` is.
    std::string description;
    std::string probe_id;  // a UUID given when the record was made; probe results must name it
    std::uint32_t successes = 0;
    std::uint32_t failures = 0;
    std::optional<date_time::Instant> last_probe;

    bool operator==(const TargetHealth&) const = default;
};

// The round-robin counter of a group: the requests forwarded to it so far. Atomic, so readers
// that share the state lock can take turns exactly; a copy holds the value at the time of copying.
class Turns {
  public:
    Turns() = default;
    Turns(const Turns& other) : count_(other.count()) {}
    Turns& operator=(const Turns& other) {
        count_.store(other.count(), std::memory_order_relaxed);
        return *this;
    }

    std::uint64_t count() const { return count_.load(std::memory_order_relaxed); }
    // The count before this call, then one more.
    std::uint64_t take() const { return count_.fetch_add(1, std::memory_order_relaxed); }

    bool operator==(const Turns& other) const { return count() == other.count(); }

  private:
    mutable std::atomic<std::uint64_t> count_{0};
};

// A target group of type "ip" (or "lambda", once Lambda groups exist).
struct TargetGroup {
    std::string target_type = "ip";
    std::string arn;
    std::string name;    // rules of balancer names; unique in its region across both types
    std::string vpc_id;  // empty for Lambda groups
    HealthCheck health_check;
    std::vector<Target> targets;  // registered through the API, in registration order, distinct
    std::map<Target, TargetHealth> health;  // one entry per target of `targets` and `services`
    // The task targets last pushed by each attached ECS service, keyed by the service's ARN.
    std::map<std::string, std::vector<Target>> services;
    Turns next_target;
    std::uint16_t port = 0;  // the traffic port; 0 for Lambda groups
    bool health_check_enabled = true;

    bool lambda() const { return target_type == "lambda"; }

    bool operator==(const TargetGroup&) const = default;
};

}  // namespace quoravin::models::elbv2
