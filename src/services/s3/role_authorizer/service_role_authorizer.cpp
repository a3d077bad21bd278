/*
 * Decides whether a service role may act, through a chain of policy evaluations that each must end
 * in Allowed. require_context first asks whether the role's trust policy lets the service
 * principal assume it, then whether the role's own policies allow the action; require_resource
 * judges the action again with the resource's policies added. require_s3_mapped_with selects the
 * path for a resource outside S3 buckets, for table data or for an ordinary bucket. Success
 * returns silently and each refusal throws a 403.
 */
#include "services/s3/role_authorizer/service_role_authorizer.hpp"

#include "models/error.hpp"
#include "models/s3/arns.hpp"
#include "services/policy/evaluator.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/components.hpp"

namespace quoravin::services::s3::role_authorizer {

using models::authorization::ConditionContext;
using models::authorization::ResourceAuthorization;
using models::error::AwsError;
using services::policy::Decision;
using services::policy::EvaluationRequest;
using services::policy::PolicyEvaluator;

namespace {

// Shared by a missing trust policy, a refused assumption and a refused permission, so the caller
// cannot tell from the error which of them failed.
AwsError role_denied() { return AwsError("AccessDenied", "Service role permission denied", 403); }

// The decision of the role's own policies on `action` and `resource` under `context`, with the
// caller's principal keys.
EvaluationRequest permission(const RoleReading& role, std::string_view action,
                             std::string_view resource, ConditionContext context,
                             const std::string& account) {
    EvaluationRequest out;
    out.action = std::string(action);
    out.resource = std::string(resource);
    out.principal = role.role;
    out.context = std::move(context);
    // Set after the caller's context is taken over, so values it carries for the two principal
    // keys are replaced by those of the role being judged.
    out.context.insert_or_assign("aws:PrincipalArn", std::vector<std::string>{role.role});
    out.context.insert_or_assign("aws:PrincipalAccount", std::vector<std::string>{account});
    out.identity_policies = role.identity;
    out.boundary_policies = role.boundary;
    return out;
}

}  // namespace

RoleReading ServiceRoleAuthorizer::read(std::string_view role) const {
    return iam_->read_role(role);
}

// Reads the role once and judges trust and permission on that same reading.
void ServiceRoleAuthorizer::require_context(std::string_view role, std::string_view action,
                                            std::string_view resource,
                                            ConditionContext context) const {
    require_context(read(role), action, resource, std::move(context));
}

void ServiceRoleAuthorizer::require_context(const RoleReading& role, std::string_view action,
                                            std::string_view resource,
                                            ConditionContext context) const {
    if (!role.trust) throw role_denied();
    EvaluationRequest trusting;
    trusting.action = "sts:AssumeRole";
    trusting.resource = role.role;
    trusting.principal = principal_;
    // The trust policy is judged under a context of its own, holding the source account and, if
    // the caller gave one, the source ARN. Conditions on other keys of the caller's context find
    // no value here.
    trusting.context["aws:SourceAccount"] = {iam_->role_account()};
    if (const auto source = context.find("aws:SourceArn"); source != context.end()) {
        trusting.context.insert(*source);
    }
    // The role is the resource being assumed, so its trust policy takes the place of a resource
    // policy, with the service as principal.
    trusting.resource_policies.emplace_back(role.role, *role.trust);
    if (PolicyEvaluator().evaluate(trusting).decision != Decision::Allowed) throw role_denied();

    // The context may be moved only at this point, since the trust step above still reads from it.
    if (PolicyEvaluator()
            .evaluate(permission(role, action, resource, std::move(context), iam_->role_account()))
            .decision != Decision::Allowed) {
        throw role_denied();
    }
}

void ServiceRoleAuthorizer::require_resource(const RoleReading& role, std::string_view action,
                                             std::string_view resource,
                                             ResourceAuthorization authorization) const {
    // Judges the role's identity and boundary policies together with the resource's in one
    // evaluation, under the same principal keys as in require_context.
    auto evaluation =
        permission(role, action, resource, std::move(authorization.context), iam_->role_account());
    evaluation.resource_policies = services::policy::resource_policies(authorization);
    if (PolicyEvaluator().evaluate(evaluation).decision != Decision::Allowed) {
        // A different message from role_denied, which shows that the role itself passed and the
        // resource step refused.
        throw AwsError("AccessDenied", "Service resource permission denied", 403);
    }
}

void ServiceRoleAuthorizer::require_s3_mapped_with(S3Components& s3, std::string_view role,
                                                   std::string_view action,
                                                   std::string_view resource,
                                                   std::string_view s3_resource,
                                                   const std::optional<std::string>& version,
                                                   ResourceAuthorization extra) const {
    require_s3_mapped_with(s3, read(role), action, resource, s3_resource, version,
                           std::move(extra));
}

void ServiceRoleAuthorizer::require_s3_mapped_with(S3Components& s3, const RoleReading& role,
                                                   std::string_view action,
                                                   std::string_view resource,
                                                   std::string_view s3_resource,
                                                   const std::optional<std::string>& version,
                                                   ResourceAuthorization extra) const {
    const auto path = models::s3::bucket_arn_path(s3_resource);
    // Without a bucket path there is no bucket to look up, so only the trust policy and the role's
    // own policies decide, under an empty context.
    if (!path) {
        require_context(role, action, resource, {});
        return;
    }
    // Takes the name up to the first slash: "src/a/b" gives "src". A path without a slash is used
    // whole, since find then returns npos.
    const BucketPtr bucket = s3.bucket(path->substr(0, path->find('/')));
    // Asked before the ordinary route: when targets come back, they replace the caller's action
    // and resource, and the bucket's own authorization is not built.
    if (const auto tables = s3.access_control().table_data()) {
        if (auto targets = tables->targets(action, s3_resource)) {
            require_table_data(role, std::move(*targets), bucket->region, std::move(extra));
            return;
        }
    }

    auto authorization =
        s3.access_control().authorization(request_keys::object_read(version), s3_resource);
    // Extra values replace those derived from the bucket and the version, whereas extra policies
    // are added to the bucket's own.
    for (auto& [key, values] : extra.context) {
        authorization.context.insert_or_assign(key, std::move(values));
    }
    for (auto& policy : extra.policies) authorization.policies.push_back(std::move(policy));
    // Set after the extras are merged, so the region is always the bucket's own.
    authorization.context.insert_or_assign("aws:RequestedRegion",
                                           std::vector<std::string>{bucket->region});
    // Passes a copy of the context, because the resource step below needs it again before the
    // authorization is moved away.
    require_context(role, action, resource, authorization.context);
    require_resource(role, action, resource, std::move(authorization));
}

void ServiceRoleAuthorizer::require_table_data(const RoleReading& role,
                                               std::vector<invocation::TableDataTarget> targets,
                                               const std::string& region,
                                               ResourceAuthorization extra) const {
    // Each target has to pass both steps; the first refusal throws and the remaining targets are
    // not judged.
    for (auto& target : targets) {
        auto& context = target.authorization.context;
        // Copied rather than moved, since the next target needs the same extra values.
        for (const auto& [key, values] : extra.context) context.insert_or_assign(key, values);
        context.insert_or_assign("aws:RequestedRegion", std::vector<std::string>{region});
        // `context` refers into the target, so it must be used before the next line moves the
        // authorization out.
        require_context(role, target.action, target.resource, context);
        require_resource(role, target.action, target.resource, std::move(target.authorization));
    }
}

void ServiceRoleAuthorizer::authorize(std::string_view role, std::string_view action,
                                      std::string_view resource) const {
    // With an empty context the trust policy sees the source account but no source ARN, and no
    // resource policy is consulted.
    require_context(role, action, resource, {});
}

}  // namespace quoravin::services::s3::role_authorizer
