// The ARNs of ELBv2's resources, in the installation's partition: the one place that writes them.
// Stateless functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::elbv2 {

// The resource "{kind}/{name}/{id}" of `account` in `region`: `kind` "loadbalancer/app",
// "targetgroup", "listener/app" ..., `id` what makes the ARN unique.
std::string resource_arn(std::string_view region, std::string_view account, std::string_view kind,
                         std::string_view name, std::string_view id);

}  // namespace quoravin::models::elbv2
