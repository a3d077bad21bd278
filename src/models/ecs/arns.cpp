/*
 * Builds the ARN texts of ECS resources. The functions for single kinds format the resource part
 * and hand it to `arn`, which fixes the service as "ecs" and leaves the assembly to `aws::arn_of`.
 * Names and ids go in unchecked, so a "/" inside one would add a segment.
 */
#include "models/ecs/arns.hpp"

#include <fmt/format.h>

#include "models/aws/arn.hpp"

namespace quoravin::models::ecs {

std::string arn(std::string_view region, std::string_view account, std::string_view resource) {
    return aws::arn_of("ecs", region, account, resource);
}

std::string cluster_arn(std::string_view region, std::string_view account,
                        std::string_view cluster_name) {
    return arn(region, account, fmt::format("cluster/{}", cluster_name));
}

// The revision follows a colon, not a slash: "web" and 12 give "task-definition/web:12".
std::string task_definition_arn(std::string_view region, std::string_view account,
                                std::string_view family, std::uint32_t revision) {
    return arn(region, account, fmt::format("task-definition/{}:{}", family, revision));
}

// The id comes last, so `last_segment` of "task/demo/abc" gives back "abc".
std::string task_arn(std::string_view region, std::string_view account,
                     std::string_view cluster_name, std::string_view task_id) {
    return arn(region, account, fmt::format("task/{}/{}", cluster_name, task_id));
}

std::string container_arn(std::string_view region, std::string_view account,
                          std::string_view cluster_name, std::string_view task_id,
                          std::string_view uuid) {
    return arn(region, account, fmt::format("container/{}/{}/{}", cluster_name, task_id, uuid));
}

std::string service_arn(std::string_view region, std::string_view account,
                        std::string_view cluster_name, std::string_view service_name) {
    return arn(region, account, fmt::format("service/{}/{}", cluster_name, service_name));
}

}  // namespace quoravin::models::ecs
