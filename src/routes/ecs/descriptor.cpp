#include "routes/ecs/descriptor.hpp"

#include "routes/ecs/actions.hpp"
#include "services/iam/actions/action_map.hpp"

namespace quoravin::routes::ecs {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    // The audit names the operation from "x-amz-target".
    auto out = models::service::json_service(name, std::move(endpoint),
                                             std::string(target_prefix));
    out.actions = services::iam::actions::rows(
        [](std::string_view operation, const auto& scope, const auto& input, const AwsRequest&) {
            return actions::targets(operation, scope, input);
        });
    // The parameters that name its resources in the audit.
    out.classification.identifier_names = {"cluster", "serviceName", "taskDefinition", "task"};
    return out;
}

}  // namespace quoravin::routes::ecs
