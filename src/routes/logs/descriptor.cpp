#include "routes/logs/descriptor.hpp"

#include "routes/logs/logs_endpoint.hpp"
#include "services/iam/actions/action_map.hpp"
#include "routes/logs/actions.hpp"

namespace quoravin::routes::logs {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    auto out = models::service::json_service(name, std::move(endpoint),
                                             std::string(target_prefix) + ".");
    out.actions = services::iam::actions::rows(
        [](std::string_view operation, const auto& scope, const auto& input, const AwsRequest&) {
            return actions::targets(operation, scope, input);
        });
    // The parameters that name its resources in the audit.
    out.classification.identifier_names = {"logGroupName", "logStreamName"};
    return out;
}

}  // namespace quoravin::routes::logs
