// Which managed policy ARNs are AWS managed, which of those serve service-linked roles, and the
// ids of AWS managed policies. Stateless functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::services::iam::policies {

// AWS managed: the ARN's account field (the fifth of its colon-separated fields) is "aws".
bool aws_managed(std::string_view arn);

// A service-linked role policy: AWS managed, with a resource that begins
// "policy/aws-service-role/". Such policies are never attachable to users, groups or roles.
bool service_role_policy(std::string_view arn);

// The id of an AWS managed policy: "ANPAAWS" and the first 14 characters of its name in upper
// case.
std::string aws_policy_id(std::string_view name);

}  // namespace quoravin::services::iam::policies
