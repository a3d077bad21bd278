/*
 * Prefixes the id with its resource kind and lets `aws::arn_of` add the rest; the id is copied to
 * a string first because "+" needs one there.
 */
#include "models/efs/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::efs {

std::string file_system_arn(std::string_view region, std::string_view account,
                            std::string_view id) {
    return aws::arn_of("elasticfilesystem", region, account, "file-system/" + std::string(id));
}

std::string access_point_arn(std::string_view region, std::string_view account,
                             std::string_view id) {
    return aws::arn_of("elasticfilesystem", region, account, "access-point/" + std::string(id));
}

}  // namespace quoravin::models::efs
