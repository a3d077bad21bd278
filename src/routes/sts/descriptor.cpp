#include "routes/sts/descriptor.hpp"

namespace quoravin::routes::sts {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    // Wire.
    out.protocol = models::request::Protocol::Query;
    return out;
}

}  // namespace quoravin::routes::sts
