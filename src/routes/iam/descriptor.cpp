#include "routes/iam/descriptor.hpp"

namespace quoravin::routes::iam {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    // IAM's clients read every refusal as a query error document.
    out.errors.query = true;
    // The enforcement mode "iam-only" checks its calls.
    out.checked_under_iam_only = true;
    // Its events are filed under the history region, whatever region signed the call.
    out.classification.history_region = true;
    // Wire.
    out.protocol = models::request::Protocol::Query;
    return out;
}

}  // namespace quoravin::routes::iam
