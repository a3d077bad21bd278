// The acting decision: whether a service may act on a target of another service as a role it
// took or for a caller, for every row of the acting table (models/iam/acting.hpp). One decision
// for every acting site, made when the row's operation is called and again each time the service
// acts: the actor's identity policies and boundary (and her session's scope, while her call is
// held) with the target's own policy of the row's kind, which the target's owner hands as for a
// direct call (IamComponents::target_policies); then, as the row's need asks, that policy's leave
// for the row's principal. Stateless functions over the IAM components, and IamActing, which
// offers them to other services; safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/authorization.hpp"
#include "models/iam/acting.hpp"
#include "services/invocation/acting_authority.hpp"
#include "services/invocation/role_permissions.hpp"

namespace quoravin::services::iam::directory {
class IamComponents;
}

namespace quoravin::services::iam::authentication::acting {

using models::iam::acting::Site;

// The actor's own verdict on the site's action on `resource`, with `target` as the resource's
// authorization: for a caller whose call is held, as the gateway decides her call (her session's
// scope included); else for the principal's stored policies (the account root's allow-all, a
// user's or a role's policies and boundary). Throws the evaluation's AwsError (a principal that
// does not exist is "NoSuchEntity").
models::authorization::Verdict actor_verdict(
    const directory::IamComponents& iam, const Site& site, const invocation::Actor& actor,
    std::string_view region, std::string_view resource,
    const models::authorization::ResourceAuthorization& target);

// Whether `target`'s policies let the site's principal take its action on `resource` under
// "aws:SourceAccount" the account and "aws:SourceArn" `source_arn`.
bool lets_service(const directory::IamComponents& iam, const Site& site, std::string_view resource,
                  std::string_view source_arn,
                  const models::authorization::ResourceAuthorization& target);

// The decision of the row: the actor's verdict alone, or else (or besides, as its need says) the
// target policy's leave for its principal. A failed evaluation refuses (logged without values).
bool allows(const directory::IamComponents& iam, const Site& site, const invocation::Actor& actor,
            std::string_view region, std::string_view resource, std::string_view source_arn);

// The decision of the rows of one acting operation, for a role, by their actions: what Lambda's
// mappings and Step Functions' Task calls ask.
class OperationRoles final : public invocation::RolePermissions {
  public:
    OperationRoles(std::shared_ptr<const directory::IamComponents> iam, std::string_view service,
                   std::string_view operation)
        : iam_(std::move(iam)), service_(service), operation_(operation) {}
    std::optional<std::string> first_denied(std::string_view role,
                                            const std::vector<std::string>& actions,
                                            std::string_view resource) const override;

  private:
    std::shared_ptr<const directory::IamComponents> iam_;
    std::string service_;
    std::string operation_;
};

// The decision offered to other services over the IAM directory.
class IamActing final : public invocation::ActingAuthority {
  public:
    explicit IamActing(std::shared_ptr<const directory::IamComponents> iam)
        : iam_(std::move(iam)) {}
    bool allows(const Site& site, const invocation::Actor& actor, std::string_view region,
                std::string_view resource, std::string_view source_arn) const override;

  private:
    std::shared_ptr<const directory::IamComponents> iam_;
};

}  // namespace quoravin::services::iam::authentication::acting
