#include "services/iam/authentication/acting.hpp"

#include <spdlog/spdlog.h>

#include <chrono>

#include "models/aws/arn.hpp"
#include "models/date_time.hpp"
#include "models/iam/arns.hpp"
#include "services/iam/authentication/authorization.hpp"
#include "services/iam/components.hpp"
#include "services/iam/evaluation/caller_policies.hpp"
#include "services/policy/evaluator.hpp"

namespace quoravin::services::iam::authentication::acting {

namespace {

using models::authorization::ResourceAuthorization;
using models::authorization::Verdict;

// The caller's call as the gateway verified it, asking nothing but the target.
Verdict held_caller(const directory::IamComponents& iam, const Site& site,
                    const models::caller::Caller& caller, std::string_view region,
                    std::string_view resource, const ResourceAuthorization& target) {
    models::call_facts::CallFacts judged;
    judged.region = models::region::Region{std::string(region)};
    judged.service = models::request::ServiceName(std::string(site.service));
    const VerifiedIdentity identity{caller.user, caller.arn, caller.access_key_id};
    const authorization::Targets targets{{std::string(site.action), std::string(resource)}};
    // The target's authorization was read before: every target takes that.
    const auto read = [&target](const models::endpoint::PermissionTarget&) { return target; };
    return authorization::evaluate_targets(iam, judged, identity, targets, read).decision();
}

// The stored policies of the principal, with the keys a call of hers would carry.
Verdict stored_principal(const directory::IamComponents& iam, const Site& site,
                         const std::string& principal, std::string_view region,
                         std::string_view resource, const ResourceAuthorization& target) {
    const VerifiedIdentity identity{"", principal, ""};
    auto policies = evaluation::principal::principal_policies(iam, identity, principal);
    services::policy::EvaluationRequest evaluation;
    evaluation.action = std::string(site.action);
    evaluation.resource = std::string(resource);
    evaluation.identity_policies = std::move(policies.identity);
    evaluation.boundary_policies = std::move(policies.boundary);
    evaluation.resource_policies = services::policy::resource_policies(target);
    evaluation.principal = principal;
    evaluation.resource_account = iam.account();
    auto& context = evaluation.context;
    context["aws:PrincipalArn"] = {principal};
    context["aws:PrincipalAccount"] = {iam.account()};
    if (const auto user = models::iam::iam_resource(principal, iam.account());
        user && user->starts_with("user/")) {
        context["aws:username"] = {std::string(user->substr(user->rfind('/') + 1))};
    }
    const auto now = iam.clock()->now();
    context["aws:CurrentTime"] = {
        models::date_time::rfc3339(now, models::date_time::Zone::Numeric)};
    context["aws:EpochTime"] = {std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count())};
    context["aws:RequestedRegion"] = {std::string(region)};
    for (const auto& [key, values] : target.context) context[key] = values;
    return authorization::verdict(
        services::policy::PolicyEvaluator().evaluate(evaluation).decision);
}

}  // namespace

Verdict actor_verdict(const directory::IamComponents& iam, const Site& site,
                      const invocation::Actor& actor, std::string_view region,
                      std::string_view resource, const ResourceAuthorization& target) {
    if (!actor.caller.arn.empty()) {
        return held_caller(iam, site, actor.caller, region, resource, target);
    }
    if (actor.principal.empty()) return Verdict::ImplicitDeny;
    return stored_principal(iam, site, actor.principal, region, resource, target);
}

bool lets_service(const directory::IamComponents& iam, const Site& site, std::string_view resource,
                  std::string_view source_arn, const ResourceAuthorization& target) {
    if (target.policies.empty()) return false;
    services::policy::EvaluationRequest evaluation;
    evaluation.action = std::string(site.action);
    evaluation.resource = std::string(resource);
    evaluation.principal = std::string(site.principal);
    evaluation.context["aws:SourceAccount"] = {iam.account()};
    evaluation.context["aws:SourceArn"] = {std::string(source_arn)};
    evaluation.resource_policies = services::policy::resource_policies(target);
    return services::policy::PolicyEvaluator().evaluate(evaluation).decision ==
           services::policy::Decision::Allowed;
}

bool allows(const directory::IamComponents& iam, const Site& site, const invocation::Actor& actor,
            std::string_view region, std::string_view resource, std::string_view source_arn) {
    using models::iam::acting::Need;
    try {
        const auto target =
            authorization::target_authorization(iam, site, region, site.action, resource);
        const auto actor_may = [&] {
            return actor_verdict(iam, site, actor, region, resource, target) == Verdict::Allowed;
        };
        const auto service_may = [&] {
            return lets_service(iam, site, resource, source_arn, target);
        };
        switch (site.need) {
            case Need::caller:
                return actor_may();
            case Need::caller_or_target_policy:
                return actor_may() || service_may();
            case Need::caller_and_target_policy:
                return actor_may() && service_may();
        }
    } catch (const AwsError& error) {
        spdlog::warn("Acting decision of {} {} for {} refused: {}", site.service, site.operation,
                     site.action, error.code);
    }
    return false;
}

std::optional<std::string> OperationRoles::first_denied(std::string_view role,
                                                        const std::vector<std::string>& actions,
                                                        std::string_view resource) const {
    const auto actor = invocation::Actor::role(std::string(role));
    const auto region = models::aws::arn_region(resource);
    for (const auto& action : actions) {
        const auto* site = models::iam::acting::find(service_, operation_, action);
        if (site == nullptr || !acting::allows(*iam_, *site, actor, region, resource, {})) {
            return action;
        }
    }
    return std::nullopt;
}

bool IamActing::allows(const Site& site, const invocation::Actor& actor, std::string_view region,
                       std::string_view resource, std::string_view source_arn) const {
    return acting::allows(*iam_, site, actor, region, resource, source_arn);
}

}  // namespace quoravin::services::iam::authentication::acting
