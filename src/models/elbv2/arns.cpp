/*
 * Joins kind, name and id with slashes and has `aws::arn_of` wrap the result as a load balancing
 * ARN.
 */
#include "models/elbv2/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::elbv2 {

std::string resource_arn(std::string_view region, std::string_view account, std::string_view kind,
                         std::string_view name, std::string_view id) {
    std::string resource;
    // The 2 counts the slashes.
    resource.reserve(kind.size() + name.size() + id.size() + 2);
    resource.append(kind).append("/").append(name).append("/").append(id);
    return aws::arn_of("elasticloadbalancing", region, account, resource);
}

}  // namespace quoravin::models::elbv2
