#include "services/lambda/mappings/roles.hpp"

#include "services/iam/simulation/principal.hpp"

namespace quoravin::services::lambda::mappings {

std::optional<std::string> IamExecutionRoles::first_denied(std::string_view role,
                                                           const std::vector<std::string>& actions,
                                                           std::string_view resource) const {
    return iam::simulation::first_denied(*iam_, role, actions, resource);
}

}  // namespace quoravin::services::lambda::mappings
