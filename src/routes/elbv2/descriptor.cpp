#include "routes/elbv2/descriptor.hpp"

#include "routes/actions/action_map.hpp"
#include "routes/elbv2/actions.hpp"
#include "routes/elbv2/elbv2_endpoint.hpp"
#include "routes/elbv2/input.hpp"
#include "routes/elbv2/operations.hpp"
#include "routes/protocol/query.hpp"
#include "services/elbv2/forwarding.hpp"

namespace quoravin::routes::elbv2 {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    // Its calls carry their parameters as the query protocol does, and the gateway's refusals
    // are query XML whatever the caller sent.
    out.protocol = models::request::Protocol::Query;
    out.form_body_any_type = true;
    out.errors.query = true;
    out.request_tags = [](const AwsRequest& request) { return input::tags(parameters(request)); };
    out.actions = routes::actions::rows(
        [](std::string_view operation, const auto& scope, const auto& input, const AwsRequest&) {
            return actions::targets(operation, scope, input);
        },
        routes::actions::Naming::query);
    out.needs_no_decision = [](const AwsRequest& request) {
        return protocol::query::unknown_action(parameters(request), operations::names);
    };
    // The parameters that name its resources in the audit.
    out.classification.identifier_names = {"LoadBalancerArn", "TargetGroupArn", "ListenerArn",
                                           "RuleArn"};
    return out;
}

models::service::ServiceDescriptor alb_descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = alb_name;
    out.endpoint = std::move(endpoint);
    // Balancer hosts carry user traffic on every path, unsigned and unaudited; an application's
    // own Authorization header (Bearer, Basic …) goes to its targets.
    out.takes_unsigned = true;
    out.owns_whole_host = true;
    out.foreign_authorization = true;
    out.audited = false;
    out.own_cors = true;
    out.unsigned_body_limit = services::elbv2::forwarding::body_limit;
    // The gateway's own refusals (a body too large) read as the balancer's.
    out.errors.encode = [](const AwsError& error, const AwsRequest&) {
        return services::elbv2::forwarding::response(error.status);
    };
    return out;
}

}  // namespace quoravin::routes::elbv2
