#include "routes/lambda/descriptor.hpp"

namespace quoravin::routes::lambda {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    return out;
}

}  // namespace quoravin::routes::lambda
