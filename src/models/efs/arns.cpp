#include "models/efs/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::efs {

std::string file_system_arn(std::string_view region, std::string_view account,
                            std::string_view id) {
    std::string resource = "file-system/";
    resource.append(id);
    return aws::arn_of("elasticfilesystem", region, account, resource);
}

std::string access_point_arn(std::string_view region, std::string_view account,
                             std::string_view id) {
    std::string resource = "access-point/";
    resource.append(id);
    return aws::arn_of("elasticfilesystem", region, account, resource);
}

}  // namespace quoravin::models::efs
