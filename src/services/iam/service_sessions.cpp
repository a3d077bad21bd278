// Service sessions: the trust check for a service principal and the storing of the session the
// emulator issues itself.
#include "services/iam/service_sessions.hpp"

#include <nlohmann/json.hpp>

#include "models/json/reader.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/credentials/secret_source.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/sessions/assume_role.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/iam/sessions/grant_issue.hpp"
#include "services/iam/sessions/store.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam::service_sessions {

AwsError untrusted() {
    return AwsError("AccessDenied", "Execution role does not trust this service", 403);
}

services::policy::matching::Context trust_context(std::string_view account,
                                                  std::string_view service,
                                                  const std::optional<std::string>& source_arn) {
    services::policy::Context context;
    context["aws:SourceAccount"] = {std::string(account)};
    context["aws:PrincipalServiceName"] = {std::string(service)};
    if (source_arn) context["aws:SourceArn"] = {*source_arn};
    return context;
}

std::string scoped_trust(std::string_view policy, std::string_view role_arn) {
    using nlohmann::json;
    json document = models::json::parse_if(policy).value_or(nullptr);
    if (!document.is_object()) throw untrusted();
    auto found = document.find("Statement");
    if (found == document.end()) throw untrusted();
    const auto scope = [&](json& statement) {
        if (!statement.is_object()) throw untrusted();
        if (!statement.contains("Resource") && !statement.contains("NotResource")) {
            statement["Resource"] = std::string(role_arn);
        }
    };
    if (found->is_array()) {
        for (auto& statement : *found) scope(statement);
    } else {
        scope(*found);
    }
    return document.dump();
}

void validate_duration(std::int64_t duration, std::int64_t role_maximum) {
    if (duration < min_duration || duration > max_duration || duration > role_maximum) {
        throw untrusted();
    }
}

}  // namespace quoravin::services::iam::service_sessions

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
    const auto messages = request.grant_binding
                              ? sessions::grant_session_messages()
                              : sessions::IssueMessages{"Execution session encoding failed",
                                                        {"Session quota exceeded",
                                                         "Execution session key collision"},
                                                        service_sessions::untrusted()};
    sessions::store_issued(state_.catalog(), *state_.clock(), *state_.protector(), issued,
                           request.role.name, messages);
    return issued;
}

}  // namespace quoravin::services::iam::directory
