/*
 * Builds each EC2 ARN through resource_arn, which joins kind and ID with a slash and leaves the
 * fields before them to aws::arn_of.
 */
#include "models/ec2/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::ec2 {

std::string resource_arn(std::string_view region, std::string_view account, std::string_view kind,
                         std::string_view id) {
    std::string resource;
    // The extra 1 is for the slash, so the appends below need no second allocation.
    resource.reserve(kind.size() + 1 + id.size());
    resource.append(kind).append("/").append(id);
    return aws::arn_of("ec2", region, account, resource);
}

std::string instance_arn(std::string_view region, std::string_view account, std::string_view id) {
    return resource_arn(region, account, "instance", id);
}

std::string image_arn(std::string_view region, std::string_view id) {
    return resource_arn(region, "", "image", id);
}

}  // namespace quoravin::models::ec2
