/*
 * Builds the "{kind}/{id}" text in one reserved buffer and leaves the rest of the ARN to
 * aws::arn_of.
 */
#include "models/route53/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::route53 {

std::string resource_arn(std::string_view kind, std::string_view id) {
    std::string resource;
    resource.reserve(kind.size() + 1 + id.size());
    resource.append(kind).append("/").append(id);
    return aws::arn_of("route53", "", "", resource);
}

}  // namespace quoravin::models::route53
