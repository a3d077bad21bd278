// IamRolePermissions: the RolePermissions of the account's IAM directory: the first action a
// role's own policies do not allow, as `first_denied` (principal.hpp) decides it. Keeps no state
// of its own; reads IAM anew on every call, safe to share between threads.
#pragma once

#include <memory>

#include "services/invocation/role_permissions.hpp"

namespace quoravin::services::iam::directory {
class IamComponents;
}

namespace quoravin::services::iam::simulation {

class IamRolePermissions final : public invocation::RolePermissions {
  public:
    explicit IamRolePermissions(std::shared_ptr<const directory::IamComponents> iam)
        : iam_(std::move(iam)) {}
    std::optional<std::string> first_denied(std::string_view role,
                                            const std::vector<std::string>& actions,
                                            std::string_view resource) const override;

  private:
    std::shared_ptr<const directory::IamComponents> iam_;
};

}  // namespace quoravin::services::iam::simulation
