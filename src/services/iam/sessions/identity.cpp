// Identity resolution: what the caller's stored session adds to the policy decision of a
// request (session policies, the scope of a directory session, the instance of an access-grant
// session), and the caller's governing ARN and unique id.
#include <algorithm>
#include <array>
#include <string_view>

#include "models/error.hpp"
#include "services/iam/identity.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/principals/principals.hpp"
#include "services/iam/sessions/component.hpp"

namespace quoravin::services::iam::directory {

namespace {

using nlohmann::json;
using services::policy::Decision;
using services::policy::EvaluationRequest;
using services::policy::EvaluationResult;
using services::policy::PolicyDocument;

std::vector<PolicyDocument> documents(const std::vector<std::string>& texts, const char* prefix) {
    std::vector<PolicyDocument> out;
    out.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        out.emplace_back(prefix + std::to_string(i), texts[i]);
    }
    return out;
}

// A request for the same action, resource, principal and context with only `identity`.
EvaluationRequest narrowed(const EvaluationRequest& request, std::vector<PolicyDocument> identity) {
    EvaluationRequest out;
    out.action = request.action;
    out.resource = request.resource;
    out.principal = request.principal;
    out.context = request.context;
    out.identity_policies = std::move(identity);
    return out;
}

std::string binding_text(const json& record, const char* name) {
    if (!record.is_object()) return {};
    auto found = record.find(name);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// True for a control operation on the session's own bucket: creating it (only with a session
// fetched before it existed), deleting it, and its policy, encryption and lifecycle settings.
bool issuer_decides(const json& binding, const EvaluationRequest& request,
                    const std::string& bucket_arn) {
    static constexpr std::array<std::string_view, 8> kControl = {
        "s3express:DeleteBucket",
        "s3express:GetBucketPolicy",
        "s3express:PutBucketPolicy",
        "s3express:DeleteBucketPolicy",
        "s3express:GetEncryptionConfiguration",
        "s3express:PutEncryptionConfiguration",
        "s3express:GetLifecycleConfiguration",
        "s3express:PutLifecycleConfiguration"};
    if (request.resource != bucket_arn || !binding.is_object()) return false;
    if (request.action == "s3express:CreateBucket") {
        const auto creating = binding.find("creating");
        return creating != binding.end() && *creating == true;
    }
    return std::find(kControl.begin(), kControl.end(), request.action) != kControl.end();
}

}  // namespace

EvaluationResult Sessions::evaluate_identity(const authentication::VerifiedIdentity& identity,
                                             const EvaluationRequest& request) const {
    return evaluate_opened(this->session(identity.access_key_id), request);
}

EvaluationResult Sessions::evaluate_opened(const std::optional<sessions::RoleSession>& session,
                                           const EvaluationRequest& request) const {
    if (session && session->directory_binding) return evaluate_directory(*session, request);

    const services::policy::PolicyEvaluator evaluator;
    // A copy of the request (its policies' texts included) only where a grant adds to it.
    std::optional<EvaluationRequest> granted;
    if (session && session->grant_binding && session->grant_binding->is_object()) {
        auto instance = session->grant_binding->find("instance_arn");
        if (instance != session->grant_binding->end() && instance->is_string()) {
            granted = request;
            granted->context["s3:AccessGrantsInstanceArn"] = {instance->get<std::string>()};
        }
    }
    const EvaluationRequest& evaluated = granted ? *granted : request;
    auto base = evaluator.evaluate(evaluated);
    if (!session || session->policies.empty()) return base;

    const auto scoped =
        evaluator.evaluate(narrowed(evaluated, documents(session->policies, "session/")));
    // Allowed only where the principal's policies and the session policies both allow.
    if (scoped.decision == Decision::ExplicitDeny || base.decision == Decision::ExplicitDeny) {
        base.decision = Decision::ExplicitDeny;
    } else if (scoped.decision != Decision::Allowed) {
        base.decision = Decision::ImplicitDeny;
    }
    return base;
}

EvaluationResult Sessions::evaluate_directory(const sessions::RoleSession& session,
                                              const EvaluationRequest& request) const {
    const auto& binding = *session.directory_binding;
    validate_directory_binding(binding);
    const auto authorization = directory_validator()->authorization(binding);
    const services::policy::PolicyEvaluator evaluator;

    // The session may be used only while its issuer may still create it.
    EvaluationRequest create;
    create.action = "s3express:CreateSession";
    create.resource = binding_text(binding, "bucket_arn");
    create.identity_policies = request.identity_policies;
    create.boundary_policies = request.boundary_policies;
    create.resource_policies = services::policy::resource_policies(authorization);
    create.principal = request.principal;
    create.context = request.context;
    for (const auto& [key, values] : authorization.context) create.context[key] = values;
    auto created = evaluator.evaluate(create);
    if (created.decision != Decision::Allowed) return created;

    std::vector<std::string> texts;
    auto issuer = binding.is_object() ? binding.find("issuer_policies") : binding.end();
    if (binding.is_object() && issuer != binding.end() && issuer->is_array()) {
        for (const auto& policy : *issuer) {
            if (!policy.is_string()) {
                throw AwsError("InvalidClientTokenId", "Invalid directory issuer policy", 403);
            }
            texts.push_back(policy.get<std::string>());
        }
    }
    if (!texts.empty()) {
        auto issued = evaluator.evaluate(narrowed(create, documents(texts, "express-issuer/")));
        if (issued.decision != Decision::Allowed) return issued;
    }

    // Probing the session's own bucket (HeadBucket) needs only what issuing it needed.
    if (request.action == create.action && request.resource == create.resource) return created;

    // The bucket-level control operations a client signs with the session of the bucket they
    // name (a session fetched for a bucket about to be created may create it) are decided as
    // the issuer's own request (and the issuer's session policies).
    if (issuer_decides(binding, request, create.resource)) {
        auto decided = evaluator.evaluate(request);
        if (decided.decision == Decision::Allowed && !texts.empty()) {
            const auto issued =
                evaluator.evaluate(narrowed(request, documents(texts, "express-issuer/")));
            if (issued.decision != Decision::Allowed) decided.decision = issued.decision;
        }
        return decided;
    }

    // The request itself is decided by the session's scope; the target's policies may deny it.
    auto scope = narrowed(request, documents(session.policies, "express-scope/"));
    scope.resource_policies = request.resource_policies;
    auto with_resource = evaluator.evaluate(scope);
    scope.resource_policies.clear();
    const auto alone = evaluator.evaluate(scope);
    if (alone.decision != Decision::Allowed) with_resource.decision = alone.decision;
    return with_resource;
}

std::string Sessions::identity_user_id(const authentication::VerifiedIdentity& identity) const {
    if (auto session = this->session(identity.access_key_id)) return session->user_id;
    if (!identity.user_name.empty()) {
        principals::validate("user", identity.user_name);
        return state_.catalog().read([&](const catalog::IamState& state) {
            return catalog::user(state, identity.user_name).id;
        });
    }
    return state_.account();
}

std::string Sessions::identity_policy_arn(const authentication::VerifiedIdentity& identity) const {
    if (auto session = this->session(identity.access_key_id)) return session->role_arn;
    return identity.arn;
}

bool Sessions::requires_session_authorization(std::string_view access_key_id) const {
    const auto session = this->session(access_key_id);
    return session && (session->grant_binding || !session->policies.empty());
}

}  // namespace quoravin::services::iam::directory
