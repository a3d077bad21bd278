#include "routes/sqs/descriptor.hpp"

#include "routes/sqs/actions.hpp"
#include "routes/sqs/decoding.hpp"
#include "routes/sqs/sqs.hpp"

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
    // Each call is decoded once, when it is judged: its decision and its service read that one
    // decoding (the queue a path names included). A call whose decoding is refused runs nothing
    // and is answered with that refusal, so it needs no decision.
    const auto* sqs_endpoint = dynamic_cast<const SqsEndpoint*>(out.endpoint.get());
    auto* queues = sqs_endpoint != nullptr ? sqs_endpoint->queues() : nullptr;
    out.classify = [queues](const AwsRequest& request) { return judge(request, queues); };
    out.needs_no_decision = [queues](const AwsRequest& request) {
        return !decoding_of(request, queues)->decoded;
    };
    out.actions = [queues](const AwsRequest& request,
                           const std::string& account) -> models::endpoint::PermissionTargets {
        const auto decoding = decoding_of(request, queues);
        if (!decoding->decoded) return std::nullopt;
        const auto& call = *decoding->decoded;
        return actions::targets(call.operation, {request.region.name(), account},
                                actions::Input(decoding, *call.input));
    };
    // The parameters that name its resources in the audit.
    out.classification.identifier_names = {"QueueName"};
    return out;
}

}  // namespace quoravin::routes::sqs
