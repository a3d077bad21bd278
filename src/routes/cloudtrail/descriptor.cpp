/*
 * Fills a fresh descriptor with CloudTrail's fixed rules and moves the given endpoint into it.
 */
#include "routes/cloudtrail/descriptor.hpp"

#include "routes/cloudtrail/actions.hpp"

namespace quoravin::routes::cloudtrail {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    out.body_limit = body_limit;
    out.names_operations = true;
    // The prefix ends with its dot, so the rest of a target is the bare operation name.
    out.classification.target_prefix =
        models::audit::fixed_prefix("com.amazonaws.cloudtrail.v20131101.CloudTrail_20131101.");
    // Its IAM rows (routes/cloudtrail/actions).
    out.actions = actions::targets;
    return out;
}

}  // namespace quoravin::routes::cloudtrail
