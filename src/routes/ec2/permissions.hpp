// The IAM targets of an EC2 request: "ec2:" and its action, with the ARNs of the resources it
// names, read from the same parameter list the endpoint answers from. Pure functions of the
// request and the account; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/endpoint.hpp"
#include "models/request.hpp"

namespace quoravin::routes::ec2::permissions {

using Target = models::endpoint::PermissionTarget;

// The targets of `request` for `account`, in order; nothing for an action EC2 does not serve.
// Throws "MissingParameter" for a missing Action or a missing identifier the action needs.
std::optional<std::vector<Target>> targets(const std::string& account, const AwsRequest& request);

}  // namespace quoravin::routes::ec2::permissions
