#include "routes/sns/descriptor.hpp"

#include "services/iam/actions/action_map.hpp"
#include "routes/sns/actions.hpp"

namespace quoravin::routes::sns {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    out.errors.access_denied = "AuthorizationError";
    // Wire, catalogs and IAM actions.
    out.protocol = models::request::Protocol::Query;
    out.observed_catalogs = {"sns"};
    out.actions = services::iam::actions::rows(
        [](std::string_view operation, const auto& scope, const auto& input, const AwsRequest&) {
            return actions::targets(operation, scope, input);
        });
    // The parameters that name its resources in the audit.
    out.classification.identifier_names = {"TopicArn"};
    return out;
}

}  // namespace quoravin::routes::sns
