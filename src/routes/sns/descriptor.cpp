#include "routes/sns/descriptor.hpp"

namespace quoravin::routes::sns {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    out.errors.access_denied = "AuthorizationError";
    return out;
}

}  // namespace quoravin::routes::sns
