// RolePermissions: whether a customer's role may do what a service does on its behalf for one
// operation's acting rows, each action by the acting decision of its row (the role's identity
// policies and boundary with the target's own policy). Implemented by IAM
// (services/iam/authentication/acting.hpp) and handed to Lambda's event source mappings and Step
// Functions' Task calls at assembly. Implementations are safe to share between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::services::invocation {

class RolePermissions {
  public:
    virtual ~RolePermissions() = default;
    // The first of `actions` (in order) that the role may not perform on `resource`; none when
    // it may perform them all. A role that does not exist is allowed nothing, nor is an action
    // the operation has no acting row for.
    virtual std::optional<std::string> first_denied(std::string_view role,
                                                    const std::vector<std::string>& actions,
                                                    std::string_view resource) const = 0;
};

}  // namespace quoravin::services::invocation
