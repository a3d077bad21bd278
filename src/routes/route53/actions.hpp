// The IAM rows of Route 53: "route53:" and the operation that the method and path name, on the
// zone, change or health check that the operation acts on. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "routes/actions/action_map.hpp"

namespace quoravin::routes::route53 {

// The one target of the request: the action, and the Route 53 ARN of "hostedzone/" + zone id,
// "change/" + change id, "healthcheck/" + check id or, for the tag routes, type + "/" + id; "*"
// for the operations that name none. Ids are the ones the operation acts on: a
// zone id without its "/hostedzone/" prefixes, a change id without its "/change/" prefixes.
// Throws AwsError "InvalidAction" for a request that names no operation.
routes::actions::Targets permissions(const AwsRequest& request);

}  // namespace quoravin::routes::route53

namespace quoravin::routes::route53::actions {

// The descriptor's rows: `permissions` for any account (Route 53's ARNs name none).
std::optional<routes::actions::Targets> targets(const AwsRequest& request,
                                                const std::string& account);

}  // namespace quoravin::routes::route53::actions
