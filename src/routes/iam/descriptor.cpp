#include "routes/iam/descriptor.hpp"

#include "routes/iam/iam.hpp"

namespace quoravin::routes::iam {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    out.body_limit = body_limit;
    // IAM's clients read every refusal as a query error document.
    out.errors.query = true;
    // The enforcement mode "iam-only" checks its calls.
    out.checked_under_iam_only = true;
    // Its entities carry no policies that let a caller act on them (a role's trust policy
    // admits callers of STS).
    out.resource_policies = false;
    // Partitions never separate its callers from it.
    out.unpartitioned = true;
    // Its events are filed under the history region, whatever region signed the call.
    out.classification.history_region = true;
    // Wire.
    out.protocol = models::request::Protocol::Query;
    out.request_tags = request_tags;
    // The parameters that name its resources in the audit.
    out.classification.identifier_names = {
        "RoleName", "UserName", "GroupName", "PolicyArn", "PolicyName", "InstanceProfileName"};
    return out;
}

}  // namespace quoravin::routes::iam
