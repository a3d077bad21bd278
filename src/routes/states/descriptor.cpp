#include "routes/states/descriptor.hpp"

#include "routes/states/actions.hpp"
#include "routes/states/states_endpoint.hpp"
#include "services/iam/actions/action_map.hpp"

namespace quoravin::routes::states {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    auto out =
        models::service::json_service(name, std::move(endpoint), std::string(target_prefix) + ".");
    out.actions = services::iam::actions::rows(
        [](std::string_view operation, const auto& scope, const auto& input, const AwsRequest&) {
            return actions::targets(operation, scope, input);
        });
    // The parameters that name its resources in the audit.
    out.classification.identifier_names = {"StateMachineArn", "executionArn", "stateMachineArn"};
    return out;
}

}  // namespace quoravin::routes::states
