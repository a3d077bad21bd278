#include "routes/ecs/descriptor.hpp"

#include "routes/ecs/actions.hpp"
#include "routes/input_rows.hpp"

namespace quoravin::routes::ecs {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    // The audit names the operation from "x-amz-target".
    auto out = models::service::json_service(name, std::move(endpoint),
                                             std::string(target_prefix));
    out.body_limit = body_limit;
    out.actions = input_rows(actions::targets);
    // Clusters, services, tasks and definitions carry no policies of their own.
    out.resource_policies = false;
    // The parameters that name its resources in the audit.
    out.classification.identifier_names = {"cluster", "serviceName", "taskDefinition", "task"};
    return out;
}

}  // namespace quoravin::routes::ecs
