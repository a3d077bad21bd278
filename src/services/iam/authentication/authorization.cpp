#include "services/iam/authentication/authorization.hpp"

#include <chrono>

#include "models/date_time.hpp"
#include "models/iam/acting.hpp"
#include "models/request_parameters.hpp"
#include "models/service_descriptor.hpp"
#include "services/iam/actions/action_map.hpp"
#include "services/iam/authentication/activity_action.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/evaluation/caller_policies.hpp"
#include "services/iam/evaluation/principal.hpp"
#include "services/iam/identity.hpp"
#include "services/iam/principals/principals.hpp"
#include "services/iam/request_parameters.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/iam/validation.hpp"
#include "services/observability/registry/registry.hpp"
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

AwsError no_target() { return AwsError("AccessDenied", "No authorization target", 403); }

AuthorizationOutcome unmapped(const AwsRequest& request) {
    AuthorizationOutcome outcome;
    outcome.candidate_action = candidate(request);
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

// The keys every target of the request carries.
Context base_context(const IamComponents& iam, const AwsRequest& request, const VerifiedIdentity& identity,
                     const std::string& policy_arn) {
    Context context;
    context["aws:PrincipalArn"] = {policy_arn};
    context["aws:PrincipalAccount"] = {iam.account()};
    context["aws:username"] = {identity.user_name};
    context["aws:userid"] = {iam.sessions().identity_user_id(identity)};
    context["aws:CurrentTime"] = {
        models::date_time::rfc3339(iam.clock()->now(), models::date_time::Zone::Numeric)};
    const auto epoch =
        std::chrono::duration_cast<std::chrono::seconds>(iam.clock()->now().time_since_epoch());
    context["aws:EpochTime"] = {std::to_string(epoch.count())};
    context["aws:RequestedRegion"] = {request.region.name()};

    // IAM's own keys, of IAM's own calls as IAM reads their parameters (the first of a name);
    // read where they are: none of these is one request_params adds, and a copy would double
    // what a large form takes. Another service's call names no such parameter it reads.
    if (request.service.as_str() == "iam") {
        const auto decoded =
            models::request::parameters_of(request, models::request::Protocol::Query);
        const auto& params = decoded->pairs();
        for (const auto& [parameter, key] :
             {std::pair{"PolicyArn", "iam:PolicyARN"},
              std::pair{"PermissionsBoundary", "iam:PermissionsBoundary"},
              std::pair{"AWSServiceName", "iam:AWSServiceName"}}) {
            if (auto value = params.get(parameter)) context[key] = {*value};
        }
    }
    // The request's tags are those its service decodes, never a reading of the parameters of
    // its own: "Tags.2.Key" with no Value, "Tags.Tag.1.Key" or a JSON call's query string
    // would otherwise be decided as tags the service does not set, or not set as tags it does.
    const auto* descriptor = models::service::known().find(request.service.as_str());
    if (descriptor && descriptor->request_tags) {
        std::vector<std::string> tag_keys;
        for (auto& tag : descriptor->request_tags(request)) {
            context["aws:RequestTag/" + tag.key] = {std::move(tag.value)};
            tag_keys.push_back(std::move(tag.key));
        }
        if (!tag_keys.empty()) context["aws:TagKeys"] = std::move(tag_keys);
    }

    principal_tags(iam, identity, policy_arn, context);
    return context;
}

std::string passed_to_service(const AwsRequest& request) {
    // The operation as the gateway judged it, else as the registry names it: most services
    // name their operation only in the call (a target header, an "Action", a REST path).
    std::string operation;
    if (request.operation) {
        operation = request.operation->name;
    } else if (auto named = observability::registry::operation(request)) {
        operation = std::move(named->name);
    }
    const auto* row = models::iam::acting::find(request.service.as_str(), operation,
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

bool unserved(const AwsRequest& request) {
    const auto& service = request.service.as_str();
    const auto* descriptor = models::service::known().find(service);
    if (!descriptor) return false;
    const auto protocol =
        descriptor->protocol_of ? descriptor->protocol_of(request) : descriptor->protocol;
    const bool named_in_call = descriptor->names_operations ||
                               static_cast<bool>(descriptor->classification.target_prefix) ||
                               protocol == models::request::Protocol::Query;
    if (!named_in_call || !observability::registry::inventoried(service)) return false;
    if (auto named = observability::registry::operation(request)) {
        if (observability::registry::lists(service, named->name)) return false;
    }
    // A call that names no operation at all is decided as before.
    bool names = false;
    if (auto target = request.target_action()) {
        if (observability::registry::lists(service, *target)) return false;
        names = true;
    }
    const auto decoded = models::request::parameters_of(request, models::request::Protocol::Query);
    for (const auto& [name, value] : decoded->pairs().pairs()) {
        if (name != "Action") continue;
        if (observability::registry::lists(service, value)) return false;
        names = true;
    }
    return names;
}

std::optional<Targets> targets(const IamComponents& iam, const AwsRequest& request,
                               const VerifiedIdentity& identity) {
    // A call its service judges itself passes with no target.
    const auto* descriptor = models::service::known().find(request.service.as_str());
    if (descriptor && (descriptor->decides_itself ||
                       (descriptor->needs_no_decision && descriptor->needs_no_decision(request)))) {
        return Targets{};
    }
    auto mapping = actions::ActionMap(iam.account()).targets(descriptor, request);
    switch (mapping.kind) {
        case actions::Mapping::Kind::NotHandled:
            return iam_targets(iam, request, identity);
        case actions::Mapping::Kind::NoMapping:
            return std::nullopt;
        case actions::Mapping::Kind::Mapped:
            break;
    }
    if (mapping.targets.empty()) throw no_target();
    return std::move(mapping.targets);
}

std::string candidate(const AwsRequest& request) {
    std::string operation;
    if (auto found = observability::registry::operation(request)) {
        operation = found->name;
    } else {
        operation = request_activity_action(request);
    }
    const auto& service = request.service.as_str();
    const auto* descriptor = models::service::known().find(service);
    return (descriptor ? descriptor->action_prefix() : service) + ":" + operation;
}

AuthorizationOutcome evaluate_with(const IamComponents& iam, const AwsRequest& request,
                                   const VerifiedIdentity& identity,
                                   const models::endpoint::Endpoint& endpoint) {
    std::optional<Targets> found;
    try {
        found = targets(iam, request, identity);
    } catch (const AwsError& error) {
        // The tables' way of saying that they do not cover the request.
        if (error.code == "AccessDenied") return unmapped(request);
        throw;
    }
    if (!found) return unmapped(request);
    // A call its service judges itself has nothing to decide: no policy is read for it.
    if (found->empty()) return AuthorizationOutcome{};
    return evaluate_targets(iam, request, identity, *found, endpoint);
}

models::authorization::ResourceAuthorization target_authorization(
    const IamComponents& iam, const models::iam::acting::Site& site, std::string_view region,
    std::string_view action, std::string_view resource) {
    const auto* owners = iam.target_policies();
    if (owners == nullptr || site.policy == models::iam::acting::TargetPolicy::none) return {};
    return owners->authorization(site.policy, region, action, resource);
}

namespace {

// The authorization of one target: its owner's, for a target of an acting row of the request's
// operation once the owners are installed; else the serving endpoint's.
models::authorization::ResourceAuthorization authorization_of(
    const IamComponents& iam, const AwsRequest& request,
    const models::endpoint::PermissionTarget& target, const models::endpoint::Endpoint& endpoint) {
    if (request.operation && iam.target_policies() != nullptr) {
        const auto* row = models::iam::acting::find(request.service.as_str(),
                                                    request.operation->name, target.action);
        if (row != nullptr && row->policy != models::iam::acting::TargetPolicy::none) {
            return target_authorization(iam, *row, request.region.name(), target.action,
                                        target.resource);
        }
    }
    return endpoint.authorization(request, target.action, target.resource);
}

}  // namespace

AuthorizationOutcome evaluate_targets(const IamComponents& iam, const AwsRequest& request,
                                      const VerifiedIdentity& identity, const Targets& targets,
                                      const models::endpoint::Endpoint& endpoint) {
    const auto policy_arn = iam.sessions().identity_policy_arn(identity);
    auto policies = evaluation::principal::principal_policies(iam, identity, policy_arn);
    auto base = base_context(iam, request, identity, policy_arn);

    AuthorizationOutcome outcome;
    std::optional<std::string> passed_to;  // found at the first "iam:PassRole" target
    for (std::size_t n = 0; n < targets.size(); ++n) {
        const auto& target = targets[n];
        // The last target takes the policies and the context; the others copy them.
        const bool last = n + 1 == targets.size();
        auto resource = authorization_of(iam, request, target, endpoint);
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
                if (!passed_to) passed_to = passed_to_service(request);
                if (!passed_to->empty()) evaluation.context["iam:PassedToService"] = {*passed_to};
            }
        }
        const auto decision = decide(iam, request, identity, std::move(evaluation));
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

Verdict decide(const IamComponents& iam, const AwsRequest&, const VerifiedIdentity& identity,
               EvaluationRequest evaluation) {
    // The retry of S3 Express bucket probes in read-only session mode joins this step with the
    // S3 request classification.
    return verdict(iam.sessions().evaluate_identity(identity, evaluation).decision);
}

}  // namespace quoravin::services::iam::authentication::authorization
