// Service sessions: the trust check of a customer's role for one of the emulator's own services
// and the issuance of the session it acts with.
#include <nlohmann/json.hpp>

#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/credentials/secret_source.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/service_sessions.hpp"
#include "services/iam/sessions/assume_role.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/iam/sessions/grant_issue.hpp"
#include "services/iam/sessions/store.hpp"
#include "services/iam/validation.hpp"
#include "services/policy/evaluator.hpp"

namespace quoravin::services::iam::directory {

models::iam::Role Sessions::trusted_role(std::string_view role_arn, std::string_view service,
                                         const std::optional<std::string>& source_arn) const {
    using services::policy::EvaluationRequest;
    const auto name = sessions::role_name(role_arn);
    validation::validate_name(name, 64);
    auto role = state_.catalog().read(
        [&](const catalog::IamState& state) { return catalog::role(state, name); });
    if (role.arn != role_arn) throw service_sessions::untrusted();

    EvaluationRequest request;
    request.action = "sts:AssumeRole";
    request.resource = role.arn;
    request.principal = std::string(service);
    request.context = service_sessions::trust_context(state_.account(), service, source_arn);
    request.resource_policies.push_back(services::policy::PolicyDocument::compiled(
        role.arn, service_sessions::scoped_trust(role.assume_role_policy, role.arn)));
    const services::policy::PolicyEvaluator evaluator;
    if (evaluator.evaluate(request).decision != services::policy::Decision::Allowed) {
        throw service_sessions::untrusted();
    }
    return role;
}

sessions::RoleSession Sessions::issue_service_session_with_source(
    std::string_view role_arn, std::string_view service, std::string_view session_name,
    std::string_view policy, std::int64_t duration, const std::optional<std::string>& source_arn) {
    auto role = trusted_role(role_arn, service, source_arn);
    service_sessions::validate_duration(duration, role.max_session_duration);
    validation::validate_name(session_name, 64);
    validation::PolicyDocument::validate_identity(policy, sessions::session_policy_limit);
    service_sessions::ServiceSessionRequest request;
    request.policies.emplace_back(policy);
    request.role = std::move(role);
    request.session_name = std::string(session_name);
    request.duration = duration;
    return store_service_session(request);
}

sessions::RoleSession Sessions::store_service_session(
    const service_sessions::ServiceSessionRequest& request) {
    auto issued = sessions::drawn_session(*state_.secrets(), *state_.clock(), state_.account(),
                                          request.role, request.session_name, request.duration);
    issued.policies = request.policies;
    issued.workload = request.workload;
    issued.grant_binding = request.grant_binding;
    const auto messages =
        request.grant_binding
            ? sessions::grant_session_messages()
            : sessions::IssueMessages{"Execution session encoding failed",
                                      {"Session quota exceeded", "Execution session key collision"},
                                      service_sessions::untrusted()};
    sessions::store_issued(state_.catalog(), *state_.clock(), *state_.protector(), issued,
                           request.role.name, messages);
    return issued;
}

}  // namespace quoravin::services::iam::directory
