#include "routes/secretsmanager/descriptor.hpp"

#include "routes/input_rows.hpp"
#include "routes/secretsmanager/actions.hpp"
#include "routes/secretsmanager/secrets_manager_endpoint.hpp"

namespace quoravin::routes::secretsmanager {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    auto out = models::service::json_service(name, std::move(endpoint),
                                             std::string(target_prefix) + ".");
    // A value holds at most 64 KiB, which JSON escapes may make six times as long; a megabyte
    // leaves room and bounds what one call holds.
    out.body_limit = 1'048'576;
    out.observed_catalogs = {std::string(name)};
    out.actions = input_rows(actions::targets);
    // The audit records the secret a call names ("SecretId") and never a body: values stay out
    // of the trail.
    out.classification.identifier_names = {"SecretId"};
    return out;
}

}  // namespace quoravin::routes::secretsmanager
