#include "routes/rds/descriptor.hpp"

#include "routes/protocol/query.hpp"
#include "routes/rds/actions.hpp"
#include "routes/rds/decode.hpp"
#include "routes/rds/operations.hpp"

namespace quoravin::routes::rds {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    out.body_limit = body_limit;
    // Its calls carry their parameters as the query protocol does, and the gateway's refusals
    // are query XML whatever the caller sent.
    out.protocol = models::request::Protocol::Query;
    out.form_body_any_type = true;
    out.errors.query = true;
    out.actions = actions::targets;
    out.request_tags = [](const AwsRequest& request) {
        return decode::tags(protocol::query::form_parameters(request));
    };
    out.needs_no_decision = [](const AwsRequest& request) {
        return protocol::query::unknown_action(protocol::query::form_parameters(request),
                                               operations::names);
    };
    // The parameters that name its resources in the audit.
    out.classification.identifier_names = {"DBInstanceIdentifier", "DBSubnetGroupName",
                                           "DBSnapshotIdentifier", "Engine"};
    return out;
}

}  // namespace quoravin::routes::rds
