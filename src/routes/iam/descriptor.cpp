#include "routes/iam/descriptor.hpp"

namespace quoravin::routes::iam {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    // IAM's clients read every refusal as a query error document.
    out.errors.query = true;
    // Wire.
    out.protocol = models::request::Protocol::Query;
    return out;
}

}  // namespace quoravin::routes::iam
