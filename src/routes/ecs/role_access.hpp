// RoleAccess: whether the caller of a task launch or a service change may hand ECS the roles of
// the task definition the operation actually uses (its task role, then its execution role).
// Under enforcement the caller must be allowed "iam:PassRole" on each; a deny is the gateway's
// own refusal. Holds the shared IAM components and the mode; safe from any request thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "models/config/iam_enforcement.hpp"
#include "models/endpoint.hpp"
#include "models/request.hpp"
#include "routes/object_access.hpp"

namespace quoravin::routes::ecs {

class RoleAccess {
  public:
    RoleAccess(std::shared_ptr<const services::iam::directory::IamComponents> iam,
               models::config::IamEnforcement mode)
        : access_(std::move(iam), mode) {}

    // Nothing when every role of `roles` (ARNs, in order) may be passed; otherwise throws
    // "AccessDenied" (403) as the gateway refuses, naming nothing of the policy. Throws the
    // evaluation's failures.
    void check(const AwsRequest& request, const models::endpoint::Endpoint& endpoint,
               const std::vector<std::string>& roles) const;

  private:
    ObjectAccess access_;
};

}  // namespace quoravin::routes::ecs
