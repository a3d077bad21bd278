#include "routes/ssm/descriptor.hpp"

#include "routes/ssm/parameter_store_endpoint.hpp"
#include "services/iam/actions/action_map.hpp"
#include "routes/ssm/actions.hpp"

namespace quoravin::routes::ssm {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    auto out = models::service::json_service(name, std::move(endpoint),
                                             std::string(target_prefix) + ".");
    // The largest call is a PutParameter of an 8 KiB value with 4 KiB of policies and 50 tags.
    out.body_limit = 262'144;
    // The audit records no body: values, clear or sealed, stay out of the trail.
    out.observed_catalogs = {std::string(name)};
    out.actions = services::iam::actions::rows(
        [](std::string_view operation, const auto& scope, const auto& input, const AwsRequest&) {
            return actions::targets(operation, scope, input);
        });
    return out;
}

}  // namespace quoravin::routes::ssm
