#include "routes/sqs/descriptor.hpp"

#include "routes/input_rows.hpp"
#include "routes/sqs/actions.hpp"

namespace quoravin::routes::sqs {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    // Its clients read "AccessDenied" as it is, in either protocol.
    out.errors.access_denied = "AccessDenied";
    out.body_limit = body_limit;
    out.most_body_members = most_body_members;
    // Wire, catalogs and IAM actions: a call with "x-amz-target" speaks JSON, any other the
    // query protocol.
    out.protocol_of = [](const AwsRequest& request) {
        return request.header("x-amz-target") ? models::request::Protocol::Json
                                              : models::request::Protocol::Query;
    };
    // Either way the call names its operation: by "x-amz-target" or by "Action".
    out.names_operations = true;
    out.observed_catalogs = {"sqs"};
    out.actions = input_rows(actions::targets);
    // The parameters that name its resources in the audit.
    out.classification.identifier_names = {"QueueName"};
    return out;
}

}  // namespace quoravin::routes::sqs
