// ServiceRoleAuthorizer: whether a customer's IAM role may be used by one service (its trust
// policy admits the service principal) and whether it allows an action on a resource, on S3
// resources also under the bucket policy. A small value made wherever one is needed; it holds no
// mutable state and reads IAM and S3 anew on every call, so it is safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/authorization.hpp"
#include "services/invocation/service_roles.hpp"
#include "services/invocation/table_data.hpp"
#include "services/policy/evaluator.hpp"
#include "services/s3/forward.hpp"
#include "services/s3/role_authorizer/neighbour_interfaces.hpp"

namespace quoravin::services::s3::role_authorizer {

// What one read of IAM holds of a role for a run of decisions on it.
using invocation::RoleReading;

class ServiceRoleAuthorizer final : public ReplicationAuthorizer {
  public:
    ServiceRoleAuthorizer(invocation::ServiceRolesHandle iam, std::string principal)
        : iam_(std::move(iam)), principal_(std::move(principal)) {}

    const std::string& principal() const { return principal_; }

    // Nothing when the role `role` (its exact ARN) trusts the service principal, under
    // "aws:SourceAccount" = the account and the "aws:SourceArn" of `context`, and its own
    // policies allow `action` on `resource` under `context`. Throws "AccessDenied" "Service role
    // permission denied" (403), or the policy collection's and the evaluator's errors.
    void require_context(std::string_view role, std::string_view action, std::string_view resource,
                         models::authorization::ConditionContext context) const;
    // The role as IAM holds it now, read once; the decisions below that take a reading read IAM
    // no more. Throws the policy collection's errors.
    RoleReading read(std::string_view role) const;
    // `require_context` on a reading.
    void require_context(const RoleReading& role, std::string_view action,
                         std::string_view resource,
                         models::authorization::ConditionContext context) const;
    // The decision of the role's policies with `authorization`'s policies as resource policies,
    // in its context (the trust is not judged here: `require_context` does that). Throws
    // "AccessDenied" "Service resource permission denied" (403) when the decision does not
    // allow, and the evaluator's errors.
    void require_resource(const RoleReading& role, std::string_view action,
                          std::string_view resource,
                          models::authorization::ResourceAuthorization authorization) const;
    // `require_context` for `resource` in the request context of the bucket of `s3_resource`
    // (a bucket or object ARN; another ARN is judged by `require_context` alone), then the
    // decision with the bucket policy and `extra`'s policies as resource policies. On an S3
    // Tables backing bucket the decisions are instead those of the table data call it stands
    // for (`invocation::TableData`): each S3 Tables action on its table with the table bucket's
    // and the table's policies and `extra`'s context. Throws as `require_context`,
    // "AccessDenied" "Service resource permission denied" (403) when those keep the decision
    // from allowing, "AccessDenied" "S3 Tables backing buckets take only table data calls" (403)
    // for a call a backing bucket does not take, and the bucket lookup's and context's errors.
    void require_s3_mapped_with(S3Components& s3, std::string_view role, std::string_view action,
                                std::string_view resource, std::string_view s3_resource,
                                const std::optional<std::string>& version,
                                models::authorization::ResourceAuthorization extra) const;
    // `require_s3_mapped_with` on a reading.
    void require_s3_mapped_with(S3Components& s3, const RoleReading& role, std::string_view action,
                                std::string_view resource, std::string_view s3_resource,
                                const std::optional<std::string>& version,
                                models::authorization::ResourceAuthorization extra) const;

    // ReplicationAuthorizer: `require_context` with an empty context.
    void authorize(std::string_view role, std::string_view action,
                   std::string_view resource) const override;

  private:
    // The decisions of `targets`, each in its own context with `extra`'s and the bucket's
    // `region` as "aws:RequestedRegion".
    void require_table_data(const RoleReading& role,
                            std::vector<invocation::TableDataTarget> targets,
                            const std::string& region,
                            models::authorization::ResourceAuthorization extra) const;

    invocation::ServiceRolesHandle iam_;
    std::string principal_;
};

}  // namespace quoravin::services::s3::role_authorizer
