#include "routes/elbv2/descriptor.hpp"

#include "routes/elbv2/actions.hpp"
#include "services/iam/actions/action_map.hpp"

namespace quoravin::routes::elbv2 {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    // Its calls carry their parameters as the query protocol does, and the gateway's refusals
    // are query XML whatever the caller sent.
    out.protocol = models::request::Protocol::Query;
    out.errors.query = true;
    out.actions = services::iam::actions::rows(
        [](std::string_view operation, const auto& scope, const auto& input, const AwsRequest&) {
            return actions::targets(operation, scope, input);
        });
    // The parameters that name its resources in the audit.
    out.classification.identifier_names = {"LoadBalancerArn", "TargetGroupArn", "ListenerArn",
                                           "RuleArn"};
    return out;
}

}  // namespace quoravin::routes::elbv2
