#include "routes/toy/descriptor.hpp"

#include "routes/toy/actions.hpp"
#include "routes/toy/toy_endpoint.hpp"
#include "services/toy/toy.hpp"

namespace quoravin::routes::toy {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    // Its IAM rows (routes/toy/actions).
    out.actions = actions::targets;
    // Every operation of its table is a management event under its own name.
    out.classification.operation =
        [](const AwsRequest& request) -> std::optional<models::audit::Operation> {
        const auto named = operation_of(request);
        if (!named) return std::nullopt;
        const auto* operation = services::toy::operation_named(*named);
        if (operation == nullptr) return std::nullopt;
        return models::audit::Operation{*named, operation->read_only, true};
    };
    return out;
}

}  // namespace quoravin::routes::toy
