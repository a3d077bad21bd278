#include "routes/ecr/descriptor.hpp"

#include "routes/ecr/actions.hpp"
#include "routes/ecr/ecr_endpoint.hpp"
#include "routes/input_rows.hpp"

namespace quoravin::routes::ecr {

namespace {

models::service::ServiceDescriptor described(std::string_view service,
                                             models::service::EndpointHandle endpoint) {
    // The audit names the operation from "x-amz-target".
    auto out = models::service::json_service(service, std::move(endpoint),
                                             std::string(target_prefix));
    out.body_limit = body_limit;
    out.actions = input_rows(actions::targets);
    // The parameters that name its resources in the audit.
    out.classification.identifier_names = {"RepositoryName", "repositoryName"};
    return out;
}

}  // namespace

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    return described(name, std::move(endpoint));
}

models::service::ServiceDescriptor api_descriptor(models::service::EndpointHandle endpoint) {
    auto out = described(api_name, std::move(endpoint));
    // Its calls are named by the action alone, whatever their prefix; its operations are
    // listed, and its IAM actions named, as "ecr".
    out.classification.target_prefix = nullptr;
    out.iam_prefix = std::string(name);
    out.classification.inventory = std::string(name);
    out.classification.routed = true;
    return out;
}

}  // namespace quoravin::routes::ecr
