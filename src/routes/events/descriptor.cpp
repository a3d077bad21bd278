/*
 * Builds the service descriptor that ties the endpoint to the EventBridge name, target prefix,
 * body limit, authorization rows and audit names.
 */
#include "routes/events/descriptor.hpp"

#include "routes/events/actions.hpp"
#include "routes/events/events_endpoint.hpp"
#include "routes/input_rows.hpp"

namespace quoravin::routes::events {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    auto out =
        models::service::json_service(name, std::move(endpoint), std::string(target_prefix) + ".");
    out.body_limit = body_limit;
    // The action rows take their targets from the input, through actions::targets.
    out.actions = input_rows(actions::targets);
    // The parameters that name its resources in the audit.
    out.classification.identifier_names = {"Rule", "EventBusName"};
    return out;
}

}  // namespace quoravin::routes::events
