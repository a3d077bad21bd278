// RoleDirectory: what API Gateway's integrations read of IAM: the account the roles belong to and
// the ARN of a role by name, which an integration's "credentials" must equal. Implemented by IAM's
// roles (services/iam/roles/component.hpp) and handed to API Gateway at assembly. Safe for
// concurrent calls; takes IAM's catalog lock, never API Gateway's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quoravin::services::invocation {

class RoleDirectory {
  public:
    virtual ~RoleDirectory() = default;
    // The account of the roles (and of the ARNs the caller writes for itself).
    virtual const std::string& account() const = 0;
    // The ARN of the role `name`; none when there is no such role or `name` is no role name.
    virtual std::optional<std::string> role_arn(std::string_view name) const = 0;
};

}  // namespace quoravin::services::invocation
