#include "services/iam/authentication/authorization.hpp"

#include <chrono>

#include "models/date_time.hpp"
#include "models/iam/acting.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/evaluation/caller_policies.hpp"
#include "services/iam/evaluation/principal.hpp"
#include "services/iam/identity.hpp"
#include "services/iam/principals/principals.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/iam/validation.hpp"
#include "services/policy/reach.hpp"

namespace quoravin::services::iam::authentication::authorization {

namespace {

using services::policy::Context;
using services::policy::Decision;
using services::policy::EvaluationRequest;
using services::policy::PolicyDocument;
using evaluation::principal::PrincipalPolicies;
using models::authorization::TargetDecision;
using nlohmann::json;

AuthorizationOutcome unmapped(const models::call_facts::CallFacts& facts) {
    AuthorizationOutcome outcome;
    outcome.candidate_action = facts.candidate;
    return outcome;
}

// "aws:PrincipalTag/<key>" for each {"key", "value"} text pair of a stored "tags" list.
void principal_tags(const IamComponents& iam, const VerifiedIdentity& identity, const std::string& policy_arn,
                    Context& context) {
    if (!identity.user_name.empty()) {
        principals::validate("user", identity.user_name);
        const auto tags = iam.catalog().read([&](const catalog::IamState& state) {
            return catalog::user(state, identity.user_name).tags;
        });
        for (const auto& tag : tags) context["aws:PrincipalTag/" + tag.key] = {tag.value};
        return;
    }
    if (policy_arn.find(":role/") == std::string::npos) return;
    const auto name = policy_arn.substr(policy_arn.rfind('/') + 1);
    // A role that is gone or cannot be named simply carries no tags.
    try {
        validation::validate_name(name, 64);
        const auto tags = iam.catalog().read(
            [&](const catalog::IamState& state) { return catalog::role(state, name).tags; });
        for (const auto& tag : tags) context["aws:PrincipalTag/" + tag.key] = {tag.value};
    } catch (const AwsError&) {
    }
}

// The keys every target of the call carries: the caller's, the call's own and the principal's
// tags.
Context base_context(const IamComponents& iam, const models::call_facts::CallFacts& facts,
                     const VerifiedIdentity& identity, const std::string& policy_arn) {
    Context context = facts.keys;
    context["aws:PrincipalArn"] = {policy_arn};
    context["aws:PrincipalAccount"] = {iam.account()};
    context["aws:username"] = {identity.user_name};
    context["aws:userid"] = {iam.sessions().identity_user_id(identity)};
    context["aws:CurrentTime"] = {
        models::date_time::rfc3339(iam.clock()->now(), models::date_time::Zone::Numeric)};
    const auto epoch =
        std::chrono::duration_cast<std::chrono::seconds>(iam.clock()->now().time_since_epoch());
    context["aws:EpochTime"] = {std::to_string(epoch.count())};
    context["aws:RequestedRegion"] = {facts.region.name()};
    principal_tags(iam, identity, policy_arn, context);
    return context;
}

// The service an "iam:PassRole" of the call's operation hands the role to, by its acting row;
// empty when none names one.
std::string passed_to_service(const models::call_facts::CallFacts& facts) {
    const std::string_view operation =
        facts.operation ? std::string_view(facts.operation->name) : std::string_view();
    const auto* row = models::iam::acting::find(facts.service.as_str(), operation,
                                                models::iam::acting::pass_role_action);
    return row == nullptr ? std::string() : std::string(row->principal);
}

}  // namespace

Verdict verdict(Decision decision) {
    switch (decision) {
        case Decision::Allowed:
            return Verdict::Allowed;
        case Decision::ExplicitDeny:
            return Verdict::ExplicitDeny;
        case Decision::ImplicitDeny:
            break;
    }
    return Verdict::ImplicitDeny;
}

AuthorizationOutcome evaluate_call(const IamComponents& iam,
                                   const models::call_facts::CallFacts& facts,
                                   const VerifiedIdentity& identity,
                                   const models::call_facts::TargetAuthorization& authorization) {
    if (facts.targets) {
        // A call its service judges itself has nothing to decide: no policy is read for it.
        if (facts.targets->empty()) return AuthorizationOutcome{};
        return evaluate_targets(iam, facts, identity, *facts.targets, authorization);
    }
    if (!facts.iam) return unmapped(facts);
    Targets own;
    try {
        own = iam_targets(iam, *facts.iam, identity);
    } catch (const AwsError& error) {
        // The rows' way of saying that they do not cover the call.
        if (error.code == "AccessDenied") return unmapped(facts);
        throw;
    }
    if (own.empty()) return AuthorizationOutcome{};
    return evaluate_targets(iam, facts, identity, own, authorization);
}

models::authorization::ResourceAuthorization target_authorization(
    const IamComponents& iam, const models::iam::acting::Site& site, std::string_view region,
    std::string_view action, std::string_view resource) {
    const auto* owners = iam.target_policies();
    if (owners == nullptr || site.policy == models::iam::acting::TargetPolicy::none) return {};
    return owners->authorization(site.policy, region, action, resource);
}

namespace {

// The authorization of one target: its owner's, for a target of an acting row of the call's
// judged operation once the owners are installed; else the one `authorization` hands.
models::authorization::ResourceAuthorization authorization_of(
    const IamComponents& iam, const models::call_facts::CallFacts& facts,
    const models::endpoint::PermissionTarget& target,
    const models::call_facts::TargetAuthorization& authorization) {
    if (facts.judged && facts.operation && iam.target_policies() != nullptr) {
        const auto* row =
            models::iam::acting::find(facts.service.as_str(), facts.operation->name, target.action);
        if (row != nullptr && row->policy != models::iam::acting::TargetPolicy::none) {
            return target_authorization(iam, *row, facts.region.name(), target.action,
                                        target.resource);
        }
    }
    return authorization(target);
}

}  // namespace

AuthorizationOutcome evaluate_targets(
    const IamComponents& iam, const models::call_facts::CallFacts& facts,
    const VerifiedIdentity& identity, const Targets& targets,
    const models::call_facts::TargetAuthorization& authorization) {
    const auto policy_arn = iam.sessions().identity_policy_arn(identity);
    auto policies = evaluation::principal::principal_policies(iam, identity, policy_arn);
    auto base = base_context(iam, facts, identity, policy_arn);

    AuthorizationOutcome outcome;
    std::optional<std::string> passed_to;  // found at the first "iam:PassRole" target
    for (std::size_t n = 0; n < targets.size(); ++n) {
        const auto& target = targets[n];
        // The last target takes the policies and the context; the others copy them.
        const bool last = n + 1 == targets.size();
        auto resource = authorization_of(iam, facts, target, authorization);
        EvaluationRequest evaluation;
        evaluation.action = target.action;
        evaluation.resource = target.resource;
        evaluation.identity_policies = last ? std::move(policies.identity) : policies.identity;
        evaluation.boundary_policies = last ? std::move(policies.boundary) : policies.boundary;
        evaluation.resource_policies = services::policy::resource_policies(resource);
        evaluation.principal = identity.arn;
        // Every resource whose policy an endpoint hands in is the account's own.
        evaluation.resource_account = iam.account();
        evaluation.context = last ? std::move(base) : base;
        for (auto& [key, values] : resource.context) evaluation.context[key] = std::move(values);
        if (target.action == models::iam::acting::pass_role_action &&
            !evaluation.context.contains("iam:PassedToService")) {
            // The service the role goes to: the one its target names, else its operation's
            // acting row.
            if (!target.passed_to.empty()) {
                evaluation.context["iam:PassedToService"] = {target.passed_to};
            } else {
                if (!passed_to) passed_to = passed_to_service(facts);
                if (!passed_to->empty()) evaluation.context["iam:PassedToService"] = {*passed_to};
            }
        }
        const auto decision = decide(iam, identity, std::move(evaluation));
        outcome.targets.push_back(TargetDecision{target.action, target.resource, decision});
    }
    return outcome;
}

std::optional<Verdict> refused_everywhere(const IamComponents& iam,
                                          const VerifiedIdentity& identity, std::string_view prefix,
                                          bool resource_policies) {
    try {
        const auto session = iam.sessions().session(identity.access_key_id);
        if (session && (session->directory_binding || session->grant_binding)) return std::nullopt;
        const auto policy_arn = iam.sessions().identity_policy_arn(identity);
        const auto policies = evaluation::principal::principal_policies(iam, identity, policy_arn);
        const std::string actions = std::string(prefix) + ":";
        const auto own = services::policy::reach(policies.identity, actions);
        const auto boundary = policies.boundary.empty()
                                  ? services::policy::Reach{true, false}
                                  : services::policy::reach(policies.boundary, actions);
        std::vector<PolicyDocument> texts;
        if (session) {
            for (std::size_t n = 0; n < session->policies.size(); ++n) {
                texts.emplace_back("session/" + std::to_string(n), session->policies[n]);
            }
        }
        const auto scoped = texts.empty() ? services::policy::Reach{true, false}
                                          : services::policy::reach(texts, actions);
        if (own.denies_all || boundary.denies_all || scoped.denies_all) {
            return Verdict::ExplicitDeny;
        }
        // Session policies narrow every decision, a resource's policy's included.
        if (!scoped.may_allow) return Verdict::ImplicitDeny;
        if (!resource_policies && (!own.may_allow || !boundary.may_allow)) {
            return Verdict::ImplicitDeny;
        }
    } catch (const AwsError&) {
        // A caller or policy that does not read: the decision after decoding tells.
    }
    return std::nullopt;
}

Verdict decide(const IamComponents& iam, const VerifiedIdentity& identity,
               EvaluationRequest evaluation) {
    // The retry of S3 Express bucket probes in read-only session mode joins this step with the
    // S3 request classification.
    return verdict(iam.sessions().evaluate_identity(identity, evaluation).decision);
}

}  // namespace quoravin::services::iam::authentication::authorization
