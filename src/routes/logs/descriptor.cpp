/*
 * Builds the CloudWatch Logs descriptor from the generic JSON service one, then sets its body
 * limit, IAM action rows and audit member names.
 */
#include "routes/logs/descriptor.hpp"

#include "routes/input_rows.hpp"
#include "routes/logs/actions.hpp"
#include "routes/logs/logs_endpoint.hpp"

namespace quoravin::routes::logs {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    // `endpoint` is moved from here, so nothing below may use it.
    auto out = models::service::json_service(name, std::move(endpoint),
                                             std::string(target_prefix) + ".");
    out.body_limit = body_limit;
    out.actions = input_rows(actions::targets);
    // The parameters that name its resources in the audit.
    out.classification.identifier_names = {"logGroupName", "logStreamName"};
    return out;
}

}  // namespace quoravin::routes::logs
