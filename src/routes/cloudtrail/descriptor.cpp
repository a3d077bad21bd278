#include "routes/cloudtrail/descriptor.hpp"

namespace quoravin::routes::cloudtrail {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    out.classification.target_prefix =
        models::audit::fixed_prefix("com.amazonaws.cloudtrail.v20131101.CloudTrail_20131101.");
    return out;
}

}  // namespace quoravin::routes::cloudtrail
