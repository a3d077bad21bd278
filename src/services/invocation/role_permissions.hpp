// RolePermissions: whether a customer's role may do what a service does on its behalf, decided
// as SimulatePrincipalPolicy decides for a principal (the role's own identity policies and
// boundary). Implemented by IAM (services/iam/simulation/role_permissions.hpp) and handed to
// Lambda's event source mappings at assembly. Implementations are safe to share between threads.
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
    // it may perform them all. A role that does not exist is allowed nothing.
    virtual std::optional<std::string> first_denied(std::string_view role,
                                                    const std::vector<std::string>& actions,
                                                    std::string_view resource) const = 0;
};

}  // namespace quoravin::services::invocation
