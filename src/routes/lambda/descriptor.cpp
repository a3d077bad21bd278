#include "routes/lambda/descriptor.hpp"

#include "services/iam/actions/action_map.hpp"
#include "services/iam/actions/lambda.hpp"

namespace quoravin::routes::lambda {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    // IAM actions: its operations are named by method and path.
    out.actions = services::iam::actions::rows(services::iam::actions::lambda::targets,
                                               services::iam::actions::Naming::path);
    return out;
}

}  // namespace quoravin::routes::lambda
