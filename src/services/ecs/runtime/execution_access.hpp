// What must be allowed before a task's start goes on: the pull of each image from the account's
// ECR repositories ("ecr:BatchGetImage" and "ecr:GetDownloadUrlForLayer" on the repository), by
// the definition's execution role or, for a definition without one, by the caller who launched
// the task (as a container instance's own role pulls for a task of the EC2 launch type), the
// awslogs output of each container ("logs:CreateLogStream" and "logs:PutLogEvents" on its
// stream) by the execution role, and the read of the secret a container's private registry
// credentials name ("secretsmanager:GetSecretValue" on the secret) by the execution role. Each
// is the acting decision of its row, the target's own policy (the repository's, the log
// group's, the secret's) joining as its service joins it for a direct call. The runtime asks
// only when it has the decision (IAM enforced); each refusal is a stop reason worded as ECS
// words the failed pull, logger or secret. Pure functions over the decision and the secrets;
// safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "clients/containers.hpp"
#include "models/caller.hpp"
#include "models/ecr/reference.hpp"
#include "services/invocation/acting_authority.hpp"

namespace quoravin::services::invocation {
class SecretValues;
}

namespace quoravin::services::ecs::runtime {

// What a start asks before it pulls an image of the account's registry, writes awslogs output
// or reads a container's registry credentials. Without a decision (IAM not enforced) nothing is
// asked and all go ahead.
struct ExecutionAccess {
    // The acting decision, for an execution role and for the caller who launched a task whose
    // definition names none.
    std::shared_ptr<const invocation::ActingAuthority> authority;
    // Which images are the account's, in every form; by default the ECR image URIs only.
    models::ecr::AccountRegistry registry;
    // Where registry credentials are read (whether or not IAM is enforced); none: a container
    // that names some cannot start.
    std::shared_ptr<invocation::SecretValues> secrets;
};

// Why the task cannot pull `image` (as its definition names it), or none. Only an image of the
// account's registry (in any form it is named: its pulls are decided on the same repository ARN
// either way) is asked about: for the execution `role`, or without one for `launcher`. Without a
// role, for a launcher denied either action (or none known), the reason is docker's "no basic
// auth credentials"; for a role denied either action the registry's "403 Forbidden"; both after
// "CannotPullContainerError: ".
std::optional<std::string> pull_refusal(const ExecutionAccess& access,
                                        const std::optional<std::string>& role,
                                        const models::caller::Caller& launcher,
                                        std::string_view image);

// The login of a container's image pull: none when its definition names no
// repositoryCredentials (the image outside the account's registry is then pulled anonymously);
// else the "username" and "password" texts of the JSON object that the SecretString of the secret
// `parameter` names holds (an ARN, or a name in `region`), read as the execution `role`. Refused,
// with a reason after "ResourceInitializationError: unable to pull secrets or registry auth: ",
// without a role, when the role may not read the secret (the acting decision on the secret's
// full ARN, asked only with the decision), when the read fails, or when the value is not such an object; no reason ever shows
// the secret's value.
std::variant<std::optional<clients::containers::RegistryCredentials>, std::string>
registry_credentials(const ExecutionAccess& access, const std::optional<std::string>& role,
                     const std::optional<std::string>& parameter, const std::string& region);

// Why the container's awslogs output (its three log labels) cannot be written, or none: without
// a role, or with a role denied either action on the Logs ARN of
// "log-group:{group}:log-stream:{stream}" in the labels' region (the account of the
// task's ARN), a reason after
// "ResourceInitializationError: failed to validate logger args: ". A spec without the labels
// needs nothing.
std::optional<std::string> log_refusal(const ExecutionAccess& access,
                                       const std::optional<std::string>& role,
                                       const clients::containers::ContainerSpec& spec,
                                       std::string_view task_arn);

}  // namespace quoravin::services::ecs::runtime
