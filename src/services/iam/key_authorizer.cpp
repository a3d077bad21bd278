/*
 * Builds one policy evaluation request for a KMS call and reduces its result to yes or no. A
 * service caller is evaluated directly against the key policy, while another caller goes through
 * the sessions component with its identity and boundary policies attached. Both paths end in the
 * same two steps: the result is filtered by what the key policy allowed, then the verdict is
 * recorded and returned as a bool.
 */
#include "services/iam/key_authorizer.hpp"

#include <algorithm>

#include "services/context/context.hpp"
#include "services/iam/authentication/authorization.hpp"
#include "services/iam/components.hpp"
#include "services/iam/evaluation/caller_policies.hpp"
#include "services/iam/evaluation/principal.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/policy/evaluator.hpp"

namespace quoravin::services::iam {

namespace {

using models::authorization::Verdict;
using models::caller::Caller;
using models::kms::EncryptionContext;
using services::policy::EvaluationRequest;
using services::policy::EvaluationResult;

// Links the key policy that `allowed` adds to the request with the matched statements that
// `judged` looks for. If the two labels differed, no call on a key with a policy would be allowed.
constexpr std::string_view key_policy_source = "kms-key-policy";

// With a key policy, an allowed decision stands only when one of the key policy's Allow
// statements applied: naming the caller (which allows on its own) or the account root (which
// hands the call to the identity policies, and those allowed it).
Verdict judged(const EvaluationResult& result, bool with_policy) {
    auto verdict = iam::authentication::authorization::verdict(result.decision);
    // Denials pass through unchanged, so the check below can only turn an allow into a denial,
    // never the reverse.
    if (verdict != Verdict::Allowed || !with_policy) return verdict;
    const bool key_allows = std::any_of(
        result.matched_statements.begin(), result.matched_statements.end(),
        [](const auto& statement) {
            return statement.source == key_policy_source && statement.effect == "Allow";
        });
    // If alice's identity policy allows kms:Decrypt but the key policy names only role/other, no
    // matched Allow carries the key policy's label and the answer is ImplicitDeny.
    return key_allows ? Verdict::Allowed : Verdict::ImplicitDeny;
}

bool noted(std::string_view action, std::string_view resource, Verdict verdict) {
    context::note_decision({std::string(action), std::string(resource), verdict});
    return verdict == Verdict::Allowed;
}

}  // namespace

IamKeyAuthorizer::IamKeyAuthorizer(std::shared_ptr<const directory::IamComponents> iam)
    : iam_(std::move(iam)) {}

bool IamKeyAuthorizer::allowed(const Caller& caller, std::string_view action,
                               std::string_view resource,
                               const std::optional<std::string>& policy,
                               const EncryptionContext& context) const {
    EvaluationRequest evaluation;
    evaluation.action = std::string(action);
    evaluation.resource = std::string(resource);
    // An engaged but empty string still counts as a key policy, here and in the `has_value` call
    // at the end.
    if (policy) evaluation.resource_policies.emplace_back(std::string(key_policy_source), *policy);
    for (const auto& [name, value] : context) {
        // Each pair becomes a condition key of its own: {"app", "x"} is seen by policies as
        // kms:EncryptionContext:app with the single value "x".
        evaluation.context["kms:EncryptionContext:" + name] = {value};
    }
    // This branch returns before the ARN check and the identity lookup, so neither applies to a
    // service caller.
    if (!caller.service_principal.empty()) {
        // No identity policies: only a key policy that names the service allows it.
        if (!policy) return noted(action, resource, Verdict::ImplicitDeny);
        evaluation.principal = caller.service_principal;
        const auto result = services::policy::PolicyEvaluator().evaluate(evaluation);
        return noted(action, resource, judged(result, true));
    }
    if (caller.arn.empty()) return false;
    // A role session must bring its access key id, which becomes part of the identity handed to
    // `sessions`. This refusal and the one for an empty ARN return without noting a decision.
    if (caller.arn.find(":assumed-role/") != std::string::npos && caller.access_key_id.empty()) {
        return false;
    }
    const iam::authentication::VerifiedIdentity identity{caller.user, caller.arn,
                                                         caller.access_key_id};
    const auto& sessions = iam_->sessions();
    // The ARN found here selects the policies and fills aws:PrincipalArn, while
    // `evaluation.principal` keeps the caller's own ARN.
    const auto policy_arn = sessions.identity_policy_arn(identity);
    auto policies =
        iam::evaluation::principal::principal_policies(*iam_, identity, policy_arn);
    evaluation.identity_policies = std::move(policies.identity);
    evaluation.boundary_policies = std::move(policies.boundary);
    evaluation.principal = caller.arn;
    evaluation.context["aws:PrincipalArn"] = {policy_arn};
    evaluation.context["aws:PrincipalAccount"] = {iam_->account()};
    const auto result = sessions.evaluate_identity(identity, evaluation);
    return noted(action, resource, judged(result, policy.has_value()));
}

}  // namespace quoravin::services::iam
