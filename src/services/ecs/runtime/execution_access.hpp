// What a task's execution role must be allowed before its start goes on: the pull of each image
// from the account's ECR repositories ("ecr:BatchGetImage" and "ecr:GetDownloadUrlForLayer" on
// the repository) and the awslogs output of each container ("logs:CreateLogStream" and
// "logs:PutLogEvents" on its stream). The runtime asks only when it has a RoleCheck (IAM
// enforced); each refusal is a stop reason worded as ECS words the failed pull or logger. Pure
// functions over the check; safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/containers.hpp"
#include "models/account.hpp"

namespace quoravin::services::ecs::runtime {

// The first of `actions` (in order) that the role's own policies do not allow on `resource`;
// none when it may take them all.
using RoleCheck = std::function<std::optional<std::string>(
    std::string_view role, const std::vector<std::string>& actions, std::string_view resource)>;

// The local registry whose repository URIs ("localhost:{port}/{region}/{repository}", as
// repositoryUri gives them and images are pushed there) hold images of `account`.
struct LocalRegistry {
    std::uint16_t port = 0;
    models::account::AccountId account;
};

// Why the task cannot pull `image` (as its definition names it), or none. Only an ECR image URI,
// or a reference on a repository URI of `registry` when there is one, needs the role (its pulls
// are decided on the same repository ARN either way); without a role the reason is docker's "no
// basic auth credentials", with a role denied either action the registry's "403 Forbidden", both
// after "CannotPullContainerError: ".
std::optional<std::string> pull_refusal(const RoleCheck& check,
                                        const std::optional<LocalRegistry>& registry,
                                        const std::optional<std::string>& role,
                                        std::string_view image);

// Why the container's awslogs output (its three log labels) cannot be written, or none: without
// a role, or with a role denied either action on the Logs ARN of
// "log-group:{group}:log-stream:{stream}" in the labels' region (the account of the
// task's ARN), a reason after
// "ResourceInitializationError: failed to validate logger args: ". A spec without the labels
// needs nothing.
std::optional<std::string> log_refusal(const RoleCheck& check,
                                       const std::optional<std::string>& role,
                                       const clients::containers::ContainerSpec& spec,
                                       std::string_view task_arn);

}  // namespace quoravin::services::ecs::runtime
