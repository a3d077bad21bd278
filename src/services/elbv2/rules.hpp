// The rule checks of ELBv2 and the matching of requests against listener rules: free functions
// without state of their own (those taking a State read it under the caller's lock); safe to call
// from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/elbv2/records.hpp"
#include "services/elbv2/state.hpp"

namespace quoravin::services::elbv2::rules {

using models::elbv2::RuleCondition;

// The priority must be 1 to 50000 with one or two conditions ("Invalid rule priority or
// conditions"); each condition "host-header" or "path-pattern", not repeated, with 1 to 3 values
// ("Only one host-header and path-pattern condition with up to three values is supported");
// each value 1 to 128 printable characters without space, a host with a "." and only letters,
// digits, "-", ".", "*", "?", a path beginning with "/" ("Invalid rule condition value"); at
// most 5 values and 5 wildcards in all ("Too many condition values or wildcards"). Throws
// "ValidationError" with the first failure.
void validate(std::uint16_t priority, const std::vector<RuleCondition>& conditions);

// The listener, its balancer and the group must exist ("ListenerNotFound",
// "LoadBalancerNotFound", "TargetGroupNotFound"); an "ip" group must be in the balancer's VPC
// ("ValidationError" "Target group and load balancer must share a VPC").
void validate_group(const State& state, const std::string& listener_arn,
                    const std::string& group_arn);

// The listener's default rule: ARN "{listener ARN}/default", no conditions, no priority.
ListenerRule default_rule(const Listener& listener);

// Whether `pattern` matches all of `text`: "*" any run (the empty one included), "?" exactly one
// character, every other character itself.
bool matches_pattern(std::string_view pattern, std::string_view text);

// Whether the request matches the rule: every condition has a matching value; host patterns
// compare in ASCII lower case, path patterns exactly. A rule without conditions matches all.
bool matches(const ListenerRule& rule, std::string_view host, std::string_view path);

// The target group a request goes to on the listener: that of its matching stored rule with the
// smallest priority (then ARN), else the listener's default group.
const std::string& choose(const State& state, const Listener& listener, std::string_view host,
                          std::string_view path);

}  // namespace quoravin::services::elbv2::rules
