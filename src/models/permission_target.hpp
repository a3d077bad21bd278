// PermissionTarget: one IAM action with the ARN of the resource it acts on, as an endpoint names
// the targets of a request and a service's descriptor names those of its calls. A value; safe
// to copy between threads.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quoravin::models::endpoint {

// One IAM action with the ARN of the resource it acts on.
struct PermissionTarget {
    std::string action;
    std::string resource;
    // For "iam:PassRole" where its operation passes roles to more than one service: the service
    // this role goes to ("iam:PassedToService"). Empty where the operation names one service.
    std::string passed_to{};
    bool operator==(const PermissionTarget&) const = default;
};

// The targets of one request, in order: none means the built-in tables decide, an empty list
// that nothing authorizes the request.
using PermissionTargets = std::optional<std::vector<PermissionTarget>>;

}  // namespace quoravin::models::endpoint
