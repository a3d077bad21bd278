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

}  // namespace quoravin::services::iam::simulation
