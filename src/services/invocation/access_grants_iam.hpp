// AccessGrantsIam: what S3 Access Grants reads of IAM and asks of it: the account, a user or role
// by name (under IAM's own name checks), the principal whose policies govern a caller, the check
// that a location role trusts S3 Access Grants, the session GetDataAccess issues, and a revision
// of IAM's catalog with the time-dependence of a role's trust in it. Implemented by the IAM
// directory (services/iam/access_grants.hpp) and handed to S3 Control at assembly; safe to call
// from any thread (each read takes IAM's catalog on its own, never S3 Control's state).
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/caller_authority.hpp"
#include "models/date_time.hpp"
#include "models/iam/records.hpp"
#include "models/iam/user_records.hpp"

namespace quoravin::services::invocation {

// The credentials of an issued access grant session. Holds a secret: never logged.
struct GrantSession {
    std::string key;
    std::string secret;
    std::string token;
    models::date_time::Instant expires;
};

class AccessGrantsIam {
  public:
    virtual ~AccessGrantsIam() = default;
    // The account of the users and roles.
    virtual const std::string& principal_account() const = 0;
    // The user (role) `name` as stored now. Throws IAM's name refusal for a user (a role, of at
    // most 64 characters) and "NoSuchEntity" (404) when there is none.
    virtual models::iam::User stored_user(std::string_view name) const = 0;
    virtual models::iam::Role stored_role(std::string_view name) const = 0;
    // The ARN whose policies govern `caller`: its session's role, else its own ARN.
    virtual std::string identity_policy_arn(
        const models::caller_authority::VerifiedIdentity& caller) const = 0;
    // Throws the AwsError that refuses `role_arn` as a location role of the instance
    // `instance_arn`.
    virtual void validate_access_grants_role(std::string_view role_arn,
                                             std::string_view instance_arn) const = 0;
    // A stored session of the location role under `policy` for `duration` seconds carrying
    // `binding`. Throws the AwsError that refuses it.
    virtual GrantSession issue_access_grant_session(std::string_view role_arn,
                                                    std::string_view instance_arn,
                                                    std::int64_t duration, std::string policy,
                                                    nlohmann::json binding) const = 0;
    // IAM's catalog as it is now: the same object while the catalog does not change, held only
    // to compare (a weak reference to it pins nothing).
    virtual std::shared_ptr<const void> catalog_revision() const = 0;
    // Whether the trust policy of the role `role_arn` in `revision` decides by the time, which
    // moves without a change of the catalog (condition keys compare without case).
    virtual bool trust_uses_time(const std::shared_ptr<const void>& revision,
                                 std::string_view role_arn) const = 0;
};

using AccessGrantsIamHandle = std::shared_ptr<const AccessGrantsIam>;

}  // namespace quoravin::services::invocation
