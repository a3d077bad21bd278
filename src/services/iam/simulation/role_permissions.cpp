#include "services/iam/simulation/role_permissions.hpp"

#include "services/iam/simulation/principal.hpp"

namespace quoravin::services::iam::simulation {

std::optional<std::string> IamRolePermissions::first_denied(std::string_view role,
                                                            const std::vector<std::string>& actions,
                                                            std::string_view resource) const {
    return simulation::first_denied(*iam_, role, actions, resource);
}

}  // namespace quoravin::services::iam::simulation
