// STS's IAM rows: AssumeRole and GetCallerIdentity need no decision at the gateway (STS judges
// the caller itself: the role's trust policy, or nothing to grant); its rows cover no other
// action. Given to the action map by the descriptor; pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/endpoint.hpp"
#include "models/request.hpp"

namespace quoravin::routes::sts::actions {

// Whether the call is AssumeRole or GetCallerIdentity (its first "Action" parameter).
bool needs_no_decision(const AwsRequest& request);

// No targets: every other action is not covered (`models::authorization::not_authorized()`);
// "MissingParameter" for a call without "Action".
models::endpoint::PermissionTargets targets(const AwsRequest& request, const std::string& account);

}  // namespace quoravin::routes::sts::actions
