#include "routes/ecr/descriptor.hpp"

#include "routes/ecr/actions.hpp"
#include "routes/ecr/ecr_endpoint.hpp"
#include "services/iam/actions/action_map.hpp"

namespace quoravin::routes::ecr {

namespace {

models::service::ServiceDescriptor described(std::string_view service,
                                             models::service::EndpointHandle endpoint) {
    // The audit names the operation from "x-amz-target".
    auto out = models::service::json_service(service, std::move(endpoint),
                                             std::string(target_prefix));
    out.actions = services::iam::actions::rows(
        [](std::string_view operation, const auto& scope, const auto& input, const AwsRequest&) {
            return actions::targets(operation, scope, input);
        });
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
