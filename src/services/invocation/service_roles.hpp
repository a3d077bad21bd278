// ServiceRoles: what the S3 family reads of IAM to act with a customer's role: the account the
// roles belong to, one reading of a role (its trust policy, identity policies and boundary) and a
// short session of the role for a service principal. Implemented by the IAM directory
// (services/iam/service_roles.hpp) and handed over at assembly; safe to call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/policy/evaluator.hpp"

namespace quoravin::services::invocation {

// What one read of IAM holds of a role for a run of decisions on it: its trust policy (with the
// role as the resource of every statement that names none; none when the role cannot be used:
// a bad name, missing, another ARN, an unusable trust policy) and, with it, its identity
// policies and permissions boundary.
struct RoleReading {
    std::string role;
    std::optional<std::string> trust;
    std::vector<services::policy::PolicyDocument> identity;
    std::vector<services::policy::PolicyDocument> boundary;
};

// The credentials of an issued session. Holds a secret: never logged.
struct ServiceSession {
    std::string key;
    std::string secret;
    std::string token;
};

class ServiceRoles {
  public:
    virtual ~ServiceRoles() = default;
    // The account of the roles.
    virtual const std::string& role_account() const = 0;
    // The role `role` (its exact ARN) as IAM holds it now, read once. Throws the policy
    // collection's errors.
    virtual RoleReading read_role(std::string_view role) const = 0;
    // A stored session of the role `role_arn` for the service principal `service`, limited by the
    // session policy `policy`, lasting `duration` seconds, bound to `source_arn` when given.
    // Throws the AwsError that refuses it (a role that does not trust the service, a full store).
    virtual ServiceSession issue_role_session(
        std::string_view role_arn, std::string_view service, std::string_view session_name,
        std::string_view policy, std::int64_t duration,
        const std::optional<std::string>& source_arn) const = 0;
};

using ServiceRolesHandle = std::shared_ptr<const ServiceRoles>;

}  // namespace quoravin::services::invocation
