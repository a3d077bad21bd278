#include "routes/states/descriptor.hpp"

#include "routes/input_rows.hpp"
#include "routes/states/actions.hpp"
#include "routes/states/states_endpoint.hpp"

namespace quoravin::routes::states {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    auto out =
        models::service::json_service(name, std::move(endpoint), std::string(target_prefix) + ".");
    out.body_limit = body_limit;
    out.actions = input_rows(actions::targets);
    // State machines and activities carry no policies of their own.
    out.resource_policies = false;
    // The parameters that name its resources in the audit.
    out.classification.identifier_names = {"StateMachineArn", "executionArn", "stateMachineArn"};
    return out;
}

}  // namespace quoravin::routes::states
