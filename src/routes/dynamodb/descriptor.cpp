#include "routes/dynamodb/descriptor.hpp"

namespace quoravin::routes::dynamodb {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    out.body_limit = body_limit;
    // Its clients check the checksum of every reply, refusals of the gateway included.
    out.errors.checksum = true;
    return out;
}

}  // namespace quoravin::routes::dynamodb
