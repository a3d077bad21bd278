#include "services/iam/simulation/principal.hpp"

#include "services/iam/components.hpp"
#include "services/iam/evaluation/principal.hpp"
#include "services/iam/policies/component.hpp"

namespace quoravin::services::iam::simulation {

void add_principal(const directory::IamComponents& iam, std::string_view source_arn,
                   services::policy::EvaluationRequest& request) {
    auto policies = iam.policies().principal_policies(source_arn);
    request.identity_policies.insert(request.identity_policies.end(),
                                     std::make_move_iterator(policies.identity.begin()),
                                     std::make_move_iterator(policies.identity.end()));
    if (request.boundary_policies.empty()) request.boundary_policies = std::move(policies.boundary);
    if (!request.principal) request.principal = std::string(source_arn);
}

void name_principal(services::policy::EvaluationRequest& request) {
    if (request.principal && !request.context.contains("aws:PrincipalArn")) {
        request.context["aws:PrincipalArn"] = {*request.principal};
    }
}

std::optional<std::string> first_denied(
    const directory::IamComponents& iam, std::string_view principal_arn,
    const std::vector<std::string>& actions, std::string_view resource,
    std::vector<services::policy::PolicyDocument> resource_policies, std::string resource_account) {
    services::policy::EvaluationRequest request;
    request.resource_policies = std::move(resource_policies);
    if (!resource_account.empty()) request.resource_account = std::move(resource_account);
    try {
        add_principal(iam, principal_arn, request);
    } catch (const AwsError& error) {
        if (error.code != "NoSuchEntity") throw;
        if (actions.empty()) return std::nullopt;
        return actions.front();
    }
    name_principal(request);
    request.resource = std::string(resource);
    const services::policy::PolicyEvaluator evaluator;
    for (const auto& action : actions) {
        request.action = action;
        if (evaluator.evaluate(request).decision != services::policy::Decision::Allowed)
            return action;
    }
    return std::nullopt;
}

}  // namespace quoravin::services::iam::simulation
