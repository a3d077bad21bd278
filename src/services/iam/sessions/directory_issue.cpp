// S3 Express directory sessions: CreateSession's credentials, issued as role sessions that
// carry a directory binding and a scope policy confining them to one bucket, and the binding a
// stored session of an access key carries.
#include "services/iam/sessions/directory_issue.hpp"

#include <chrono>

#include "models/aws/arn.hpp"
#include "models/base64.hpp"
#include "models/date_time.hpp"
#include "models/error.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/credentials/secret_source.hpp"
#include "services/iam/evaluation/caller_policies.hpp"
#include "services/iam/evaluation/principal.hpp"
#include "services/iam/principals/principals.hpp"
#include "services/iam/sessions/assume_role.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/iam/sessions/principal_arn.hpp"
#include "services/iam/sessions/store.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam::sessions {

using nlohmann::json;

std::string directory_scope_policy(std::string_view bucket, std::string_view mode) {
    json actions = mode == "ReadOnly"
                       ? json::array({"s3:GetObject", "s3:GetObjectAttributes", "s3:ListBucket",
                                      "s3:ListBucketMultipartUploads",
                                      "s3:ListMultipartUploadParts"})
                       : json::array({"s3:GetObject", "s3:GetObjectAttributes", "s3:PutObject",
                                      "s3:DeleteObject", "s3:ListBucket",
                                      "s3:ListBucketMultipartUploads",
                                      "s3:ListMultipartUploadParts", "s3:AbortMultipartUpload",
                                      "s3express:RenameObject"});
    const std::string resource = models::aws::arn_of("s3", "", "", bucket);
    json statement = {{"Effect", "Allow"},
                      {"Action", std::move(actions)},
                      {"Resource", json::array({resource, resource + "/*"})}};
    return json{{"Version", "2012-10-17"}, {"Statement", std::move(statement)}}.dump();
}

}  // namespace quoravin::services::iam::sessions

namespace quoravin::services::iam::directory {

namespace {

using nlohmann::json;

std::string text_member(const json& binding, const char* name) {
    const auto found = binding.find(name);
    return found != binding.end() && found->is_string() ? found->get<std::string>()
                                                        : std::string();
}

}  // namespace

std::optional<json> Sessions::directory_session_binding(std::string_view access_key_id) const {
    auto stored = session(access_key_id);
    if (!stored) return std::nullopt;
    return std::move(stored->directory_binding);
}

sessions::RoleSession Sessions::issue_directory_session(
    const authentication::VerifiedIdentity& caller, json binding,
    services::policy::ResourceAuthorization authorization) {
    using services::policy::Decision;
    if (!binding.is_object()) throw AwsError("AccessDenied", "Invalid bucket binding", 403);
    // 1. A directory session never issues another.
    if (directory_session_binding(caller.access_key_id)) {
        throw AwsError("AccessDenied", "Directory sessions cannot issue new sessions", 403);
    }
    // 2-3. The issuer and its unique identifier.
    const auto policy_arn = identity_policy_arn(caller);
    const auto kind = sessions::classify_arn(policy_arn, state_.account());
    std::string caller_id;
    if (kind == sessions::ArnKind::Root) {
        caller_id = state_.account();
    } else if (kind == sessions::ArnKind::Role) {
        const auto name = sessions::entity_name(policy_arn);
        validation::validate_name(name, 64);
        caller_id = state_.catalog().read(
            [&](const catalog::IamState& state) { return catalog::role(state, name).id; });
    } else {
        const auto name = sessions::entity_name(policy_arn);
        principals::validate("user", name);
        caller_id = state_.catalog().read(
            [&](const catalog::IamState& state) { return catalog::user(state, name).id; });
    }
    // 4-6. The issuer's facts in the binding; its own session's policies.
    binding["caller_arn"] = policy_arn;
    binding["caller_id"] = caller_id;
    binding["user_name"] = caller.user_name;
    const auto own = session(caller.access_key_id);
    json issuer_policies = json::array();
    if (own) {
        for (const auto& policy : own->policies) issuer_policies.push_back(policy);
    }
    binding["issuer_policies"] = std::move(issuer_policies);
    const auto user_id = own ? own->user_id : identity_user_id(caller);
    // 7. The completed binding must validate.
    validate_directory_binding(binding);

    // 8-10. May the issuer create the session?
    auto policies = evaluation::principal::principal_policies(state_, caller, policy_arn);
    const auto now = state_.clock()->now();
    services::policy::EvaluationRequest request;
    request.action = "s3express:CreateSession";
    request.resource = text_member(binding, "bucket_arn");
    request.principal = policy_arn;
    request.identity_policies = std::move(policies.identity);
    request.boundary_policies = std::move(policies.boundary);
    request.resource_policies = services::policy::resource_policies(authorization);
    request.context = std::move(authorization.context);
    request.context["aws:CurrentTime"] = {models::date_time::rfc3339(now)};
    request.context["aws:EpochTime"] = {std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count())};
    request.context["aws:RequestedRegion"] = {text_member(binding, "region")};
    request.context["aws:username"] = {caller.user_name};
    request.context["aws:userid"] = {user_id};
    request.context["aws:PrincipalArn"] = {policy_arn};
    request.context["aws:PrincipalAccount"] = {state_.account()};
    request.context["s3express:SessionMode"] = {text_member(binding, "mode")};
    if (evaluate_opened(own, request).decision != Decision::Allowed) {
        throw AwsError("AccessDenied", "CreateSession permission denied", 403);
    }

    // 11. The scope.
    const auto bucket = binding.find("bucket");
    if (bucket == binding.end() || !bucket->is_string()) {
        throw AwsError("AccessDenied", "Invalid bucket binding", 403);
    }
    const auto scope = sessions::directory_scope_policy(bucket->get_ref<const std::string&>(),
                                                        text_member(binding, "mode"));

    // 12. At most 300 seconds, never beyond the issuer's own session.
    auto expires =
        state_.clock()->now() + std::chrono::seconds(sessions::directory_session_seconds);
    if (const auto parent = session(caller.access_key_id); parent && parent->expires < expires) {
        expires = parent->expires;
    }
    if (expires <= state_.clock()->now()) {
        throw AwsError("ExpiredToken", "Parent session expired", 403);
    }

    // 13-14. Credentials and the record.
    sessions::RoleSession issued;
    issued.key = sessions::access_key_text(state_.secrets()->bytes(16));
    issued.secret = models::base64::encode(state_.secrets()->bytes(30));
    issued.token = models::base64::encode(state_.secrets()->bytes(96));
    issued.arn = caller.arn;
    issued.role_arn = policy_arn;
    issued.role_id = caller_id;
    issued.user_id = user_id;
    issued.policies = {scope};
    issued.directory_binding = std::move(binding);
    issued.expires = expires;
    issued.issued = state_.clock()->now();

    // 15-16. Sealed outside the lock, stored in one transaction that re-checks the issuer.
    std::optional<sessions::SealedSession> sealed;
    try {
        sealed = sessions::seal(*state_.protector(), issued);
    } catch (const AwsError&) {
        throw;
    } catch (const std::exception&) {
        throw AwsError("InternalFailure", "Directory session encoding failed", 500);
    }
    state_.catalog().transact([&](catalog::IamState& state) {
        sessions::store(state, *state_.clock(), *sealed,
                        {"Session quota exceeded", "Directory session key collision"},
                        [&](const catalog::IamState& current) {
                            const AwsError changed("InvalidClientTokenId",
                                                   "Directory caller changed during issuance", 403);
                            const auto name = sessions::entity_name(issued.role_arn);
                            if (kind == sessions::ArnKind::Role) {
                                const auto* role = current.roles.find(name);
                                if (role == nullptr || role->id != issued.role_id) throw changed;
                            } else if (kind != sessions::ArnKind::Root) {
                                const auto* user = current.users.find(name);
                                if (user == nullptr || user->id != issued.role_id) throw changed;
                            }
                        });
    });
    return issued;
}

}  // namespace quoravin::services::iam::directory
