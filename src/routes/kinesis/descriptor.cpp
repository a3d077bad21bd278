#include "routes/kinesis/descriptor.hpp"

#include "routes/input_rows.hpp"
#include "routes/kinesis/actions.hpp"
#include "routes/kinesis/kinesis_endpoint.hpp"

namespace quoravin::routes::kinesis {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    // The audit names the operation from "x-amz-target".
    auto out =
        models::service::json_service(name, std::move(endpoint), std::string(target_prefix));
    // No call writes records: the largest body is a GetShardIterator with a long stream ARN.
    out.body_limit = 65'536;
    out.actions = input_rows(actions::targets);
    // The parameters that name its resources in the audit.
    out.classification.identifier_names = {"StreamName", "StreamARN"};
    return out;
}

}  // namespace quoravin::routes::kinesis
