// The ARNs of RDS's resources, in the installation's partition: the one place that writes them.
// Stateless functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::rds {

// "db:{identifier}", "snapshot:{identifier}" and "subgrp:{name}" of `account` in `region`.
std::string instance_arn(std::string_view region, std::string_view account,
                         std::string_view identifier);
std::string snapshot_arn(std::string_view region, std::string_view account,
                         std::string_view identifier);
std::string subnet_group_arn(std::string_view region, std::string_view account,
                             std::string_view name);

}  // namespace quoravin::models::rds
