// The balancers' own traffic: a request the gateway routed to a balancer by its Host header,
// forwarded whole to the target the ELBv2 service chooses for it (services/elbv2/forwarding.hpp),
// over the hop to an "ip" target or as the event of a Lambda target. Stateless functions over
// the shared service; safe from any thread. No ELBv2 lock is held across a hop or an invocation.
#pragma once

#include <optional>
#include <string>

#include "models/elbv2/records.hpp"
#include "models/region.hpp"
#include "models/request.hpp"
#include "services/elbv2/forwarding.hpp"

namespace quoravin::services::elbv2 {
class Elbv2;
}

namespace quoravin::routes::elbv2 {

// The whole forwarding of one claimed request, every failure an "ALB HTTP {status}" reply: 413
// for a body over the forwarding limit, 403 without a Host header or for one that names no
// balancer, 503 for zones still loading or no eligible target, 400 for a path an "ip" target
// cannot be sent, 502 and 504 for a hop that fails or times out. Throws only what the service's
// lookups throw besides.
AwsResponse forward(const services::elbv2::Elbv2& elbv2, const AwsRequest& request);

// The URL of the hop to an "ip" target: "http://{id}:{port}{path}", then "?" and the query
// parameters re-encoded as application/x-www-form-urlencoded pairs when there are any. None
// when the request path is empty or does not begin with "/".
std::optional<std::string> upstream_url(const services::elbv2::ForwardTarget& target,
                                        const AwsRequest& request);

// The reply of the group's function `target` to the request (its event,
// models/elbv2/target_calls.hpp, says "https" for a request to the TLS port); 413 for a body over
// the Lambda payload limit, 400 for an "upgrade" request, otherwise as
// FunctionTargets::invoke_lambda_target. Never throws.
AwsResponse function_reply(const services::elbv2::Elbv2& elbv2,
                           const models::region::Region& region, const std::string& group_arn,
                           const models::elbv2::Target& target, const AwsRequest& request);

}  // namespace quoravin::routes::elbv2
