// The ARNs of ECR's resources, in the installation's partition: the one place that writes them.
// Stateless functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::ecr {

// The repository `name` of `account` in `region`: "repository/{name}" as the resource.
std::string repository_arn(std::string_view region, std::string_view account,
                           std::string_view name);

}  // namespace quoravin::models::ecr
