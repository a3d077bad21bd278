#include "routes/ssm/descriptor.hpp"

#include "routes/input_rows.hpp"
#include "routes/ssm/actions.hpp"
#include "routes/ssm/parameter_store_endpoint.hpp"

namespace quoravin::routes::ssm {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    auto out = models::service::json_service(name, std::move(endpoint),
                                             std::string(target_prefix) + ".");
    // The largest call is a PutParameter of an 8 KiB value with 4 KiB of policies and 50 tags.
    out.body_limit = 262'144;
    // The audit records no body: values, clear or sealed, stay out of the trail.
    out.observed_catalogs = {std::string(name)};
    out.actions = input_rows(actions::targets);
    return out;
}

}  // namespace quoravin::routes::ssm
