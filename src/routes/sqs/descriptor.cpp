#include "routes/sqs/descriptor.hpp"

namespace quoravin::routes::sqs {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    // Its clients read "AccessDenied" as it is, in either protocol.
    out.errors.access_denied = "AccessDenied";
    return out;
}

}  // namespace quoravin::routes::sqs
