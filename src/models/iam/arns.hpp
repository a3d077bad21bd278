// The ARNs of IAM's resources and of STS's session principals, in the installation's partition:
// the one place that writes them, for IAM itself and for every service that names a role, a user
// or a policy. Stateless functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quoravin::models::iam {

// The account of the AWS managed policies' ARNs.
inline constexpr std::string_view aws_account = "aws";

// The IAM ARN of `resource` in `account`; with an empty resource, the text every IAM ARN of the
// account begins with.
std::string iam_arn(std::string_view account, std::string_view resource);

// The account's root user.
std::string root_arn(std::string_view account);

// An entity of `kind` ("user", "role", "group", "policy", "instance-profile", "mfa",
// "server-certificate") at `path` ("/" or "/a/b/") named `name`: the kind, the path and the name
// run together.
std::string entity_arn(std::string_view account, std::string_view kind, std::string_view path,
                       std::string_view name);

std::string user_arn(std::string_view account, std::string_view path, std::string_view name);
std::string role_arn(std::string_view account, std::string_view path, std::string_view name);
std::string policy_arn(std::string_view account, std::string_view path, std::string_view name);
std::string mfa_arn(std::string_view account, std::string_view path, std::string_view name);

// An AWS managed policy: policy_arn in the account "aws".
std::string aws_policy_arn(std::string_view path, std::string_view name);

// The identity providers: an OpenID Connect one by its issuer (host and path, no scheme), a SAML
// one by its name.
std::string oidc_provider_arn(std::string_view account, std::string_view issuer);
std::string saml_provider_arn(std::string_view account, std::string_view name);

// The STS principal of the session `session` of the role named `role`.
std::string assumed_role_arn(std::string_view account, std::string_view role,
                             std::string_view session);

// The resource of `arn` when it is an IAM ARN of `account` in the installation's partition
// ("root", "user/path/name" ...); nothing for any other text.
std::optional<std::string_view> iam_resource(std::string_view arn, std::string_view account);

}  // namespace quoravin::models::iam
