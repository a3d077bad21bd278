// The IAM rows of API Gateway, in AWS's form. The control plane: the action "apigateway:" and
// the HTTP method, on "arn:aws:apigateway:{region}::" and the path. Calls to stages:
// "execute-api:Invoke" on "arn:aws:execute-api:{region}:{account}:{api}/{stage}/{METHOD}{path}".
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "services/iam/actions/action_map.hpp"

namespace quoravin::routes::apigateway::actions {

// The one target of a control-plane call; the account plays no part in the ARN.
std::optional<services::iam::actions::Targets> targets(const AwsRequest& request,
                                                       const std::string& account);

// The one target of a signed call to a stage in the path form, {path} being the path within the
// stage as sent ("/pets/7"); nothing for any other path.
std::optional<services::iam::actions::Targets> invoke_targets(const AwsRequest& request,
                                                              const std::string& account);

}  // namespace quoravin::routes::apigateway::actions
