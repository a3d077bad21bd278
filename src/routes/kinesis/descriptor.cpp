#include "routes/kinesis/descriptor.hpp"

#include "routes/kinesis/kinesis_endpoint.hpp"
#include "services/iam/actions/action_map.hpp"
#include "services/iam/actions/kinesis.hpp"

namespace quoravin::routes::kinesis {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    out.protocol = models::request::Protocol::Json;
    // No call writes records: the largest body is a GetShardIterator with a long stream ARN.
    out.body_limit = 65'536;
    // The audit names the operation from "x-amz-target".
    out.classification.target_prefix = models::audit::fixed_prefix(std::string(target_prefix));
    out.actions = services::iam::actions::rows(
        [](std::string_view operation, const auto& scope, const auto& input, const AwsRequest&) {
            return services::iam::actions::kinesis::targets(operation, scope, input);
        });
    // The parameters that name its resources in the audit.
    out.classification.identifier_names = {"StreamName", "StreamARN"};
    return out;
}

}  // namespace quoravin::routes::kinesis
