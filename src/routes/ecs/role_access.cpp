#include "routes/ecs/role_access.hpp"

#include "models/authorization.hpp"

namespace quoravin::routes::ecs {

void RoleAccess::check(const AwsRequest& request, const models::endpoint::Endpoint& endpoint,
                       const std::vector<std::string>& roles) const {
    for (const auto& role : roles) {
        if (!access_.allowed(request, endpoint, "iam:PassRole", role)) {
            throw models::authorization::not_authorized();
        }
    }
}

}  // namespace quoravin::routes::ecs
