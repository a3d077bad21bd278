// The IAM rows of API Gateway's control plane, in AWS's form: the action "apigateway:" and the
// HTTP method, on "arn:aws:apigateway:{region}::" and the path. Pure functions; safe from any
// thread.
#pragma once

#include <optional>
#include <string>

#include "services/iam/actions/action_map.hpp"

namespace quoravin::routes::apigateway::actions {

// The one target of a control-plane call; the account plays no part in the ARN.
std::optional<services::iam::actions::Targets> targets(const AwsRequest& request,
                                                       const std::string& account);

}  // namespace quoravin::routes::apigateway::actions
