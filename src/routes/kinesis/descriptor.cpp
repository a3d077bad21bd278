#include "routes/kinesis/descriptor.hpp"

#include "routes/kinesis/kinesis_endpoint.hpp"
#include "services/iam/actions/action_map.hpp"
#include "routes/kinesis/actions.hpp"

namespace quoravin::routes::kinesis {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    // The audit names the operation from "x-amz-target".
    auto out =
        models::service::json_service(name, std::move(endpoint), std::string(target_prefix));
    // No call writes records: the largest body is a GetShardIterator with a long stream ARN.
    out.body_limit = 65'536;
    out.actions = services::iam::actions::rows(
        [](std::string_view operation, const auto& scope, const auto& input, const AwsRequest&) {
            return actions::targets(operation, scope, input);
        });
    // The parameters that name its resources in the audit.
    out.classification.identifier_names = {"StreamName", "StreamARN"};
    return out;
}

}  // namespace quoravin::routes::kinesis
