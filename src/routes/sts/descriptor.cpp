#include "routes/sts/descriptor.hpp"

namespace quoravin::routes::sts {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    // Partitions never separate its callers from it.
    out.unpartitioned = true;
    // Wire.
    out.protocol = models::request::Protocol::Query;
    return out;
}

}  // namespace quoravin::routes::sts
