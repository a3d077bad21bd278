#include "routes/dynamodb/descriptor.hpp"

#include "services/iam/actions/action_map.hpp"
#include "services/iam/actions/dynamodb.hpp"

namespace quoravin::routes::dynamodb {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    out.body_limit = body_limit;
    // Its clients check the checksum of every reply, refusals of the gateway included.
    out.errors.checksum = true;
    // IAM actions.
    out.actions = services::iam::actions::rows(
        [](std::string_view operation, const auto& scope, const auto& input, const AwsRequest&) {
            return services::iam::actions::dynamodb::targets(operation, scope, input);
        });
    return out;
}

}  // namespace quoravin::routes::dynamodb
