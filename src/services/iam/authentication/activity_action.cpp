/*
 * Passes the request straight to the operation registry, so activity records and the registry
 * share one naming.
 */
#include "services/iam/authentication/activity_action.hpp"

#include "services/observability/registry/registry.hpp"

namespace quoravin::services::iam::authentication {

std::string request_activity_action(const AwsRequest& request) {
    return observability::registry::activity_action(request);
}

}  // namespace quoravin::services::iam::authentication
