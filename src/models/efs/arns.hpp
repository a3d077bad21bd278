// The ARNs of EFS's resources, in the installation's partition: the one place that writes them.
// Stateless functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::efs {

// "file-system/{id}" and "access-point/{id}" of `account` in `region`.
std::string file_system_arn(std::string_view region, std::string_view account, std::string_view id);
std::string access_point_arn(std::string_view region, std::string_view account,
                             std::string_view id);

}  // namespace quoravin::models::efs
