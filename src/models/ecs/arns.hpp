// The ARNs of ECS's resources, in the installation's partition: the one place that writes them.
// Stateless functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quoravin::models::ecs {

// The ECS ARN of `resource` ("cluster/demo", "task/demo/{id}", …) in `region` and `account`.
std::string arn(std::string_view region, std::string_view account, std::string_view resource);
std::string cluster_arn(std::string_view region, std::string_view account,
                        std::string_view cluster_name);
std::string task_definition_arn(std::string_view region, std::string_view account,
                                std::string_view family, std::uint32_t revision);
std::string task_arn(std::string_view region, std::string_view account,
                     std::string_view cluster_name, std::string_view task_id);
std::string container_arn(std::string_view region, std::string_view account,
                          std::string_view cluster_name, std::string_view task_id,
                          std::string_view uuid);
std::string service_arn(std::string_view region, std::string_view account,
                        std::string_view cluster_name, std::string_view service_name);

}  // namespace quoravin::models::ecs
