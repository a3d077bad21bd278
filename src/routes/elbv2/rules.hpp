// The rule side of the ELBv2 request layer: the readers of a rule's conditions, its forward
// action and its priority, and the reply element of a rule. Pure functions; safe from any thread.
// Refusals are AwsErrors with status 400 ("ValidationError" unless named).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "models/elbv2/records.hpp"
#include "models/xml.hpp"
#include "routes/elbv2/input.hpp"

namespace quoravin::routes::elbv2::rules {

// The Conditions groups in order: Field (required) "host-header" or "path-pattern", its values
// from Values or from the field's own configuration (HostHeaderConfig, PathPatternConfig), not
// both; regular expressions are refused. How many conditions and values a rule may hold is the
// service's to judge.
std::vector<models::elbv2::RuleCondition> conditions(const Params& params);

// The target group ARN of the rule's one forward action (Actions): Order absent or 1 and no
// ForwardConfig.
std::string forward(const Params& params);

// Priority: 1 to 50000 ("InvalidParameterValue" when it is not an integer).
std::uint16_t priority(const Params& params);

// The RulePriorities groups as (RuleArn, Priority) pairs in order; the priority 1 to 50000.
std::vector<std::pair<std::string, std::uint16_t>> rule_priorities(const Params& params);

// The `member` of one rule: RuleArn, Priority ("default" without one), IsDefault, Conditions,
// Actions.
models::xml::XmlNode rule(const models::elbv2::ListenerRule& rule);

}  // namespace quoravin::routes::elbv2::rules
