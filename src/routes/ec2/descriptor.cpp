#include "routes/ec2/descriptor.hpp"

#include "routes/ec2/call.hpp"
#include "routes/ec2/operations.hpp"
#include "routes/ec2/permissions.hpp"
#include "routes/protocol/query.hpp"
#include "routes/protocol/reply.hpp"

namespace quoravin::routes::ec2 {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    out.body_limit = body_limit;
    out.protocol = models::request::Protocol::Query;
    out.form_body_any_type = true;
    // The gateway's refusals (a failed signature, a denied decision) in EC2's own error
    // document, as its clients read every error.
    out.errors.encode = [](const AwsError& error, const AwsRequest& request) {
        static const protocol::reply::Ec2Reply reply;
        return reply.error(error, request.request_id);
    };
    // Every action names its IAM targets, so that the full check covers EC2.
    out.actions = [](const AwsRequest& request, const std::string& account) {
        return permissions::targets(account, request);
    };
    out.needs_no_decision = [](const AwsRequest& request) {
        return protocol::query::unknown_action(call::parameters(request), operations::names);
    };
    // The parameters that name its resources in the audit.
    out.classification.identifier_names = {"InstanceId", "VpcId", "SubnetId", "SecurityGroupId"};
    return out;
}

}  // namespace quoravin::routes::ec2
