// AccessGrantsFace: the IAM directory as S3 Access Grants' AccessGrantsIam
// (services/invocation/access_grants_iam.hpp). Made once at assembly over the directory's
// components, which it keeps alive; it holds no state of its own and is safe from any thread.
#pragma once

#include <memory>

#include "services/invocation/access_grants_iam.hpp"

namespace quoravin::services::iam::directory {

class IamComponents;

class AccessGrantsFace final : public invocation::AccessGrantsIam {
  public:
    explicit AccessGrantsFace(std::shared_ptr<const IamComponents> iam) : iam_(std::move(iam)) {}

    const std::string& principal_account() const override;
    models::iam::User stored_user(std::string_view name) const override;
    models::iam::Role stored_role(std::string_view name) const override;
    std::string identity_policy_arn(
        const models::caller_authority::VerifiedIdentity& caller) const override;
    void validate_access_grants_role(std::string_view role_arn,
                                     std::string_view instance_arn) const override;
    invocation::GrantSession issue_access_grant_session(std::string_view role_arn,
                                                        std::string_view instance_arn,
                                                        std::int64_t duration, std::string policy,
                                                        nlohmann::json binding) const override;
    // The catalog's snapshot.
    std::shared_ptr<const void> catalog_revision() const override;
    bool trust_uses_time(const std::shared_ptr<const void>& revision,
                         std::string_view role_arn) const override;

  private:
    std::shared_ptr<const IamComponents> iam_;
};

}  // namespace quoravin::services::iam::directory
