#include "routes/sns/descriptor.hpp"

#include "models/request_parameters.hpp"
#include "routes/input_rows.hpp"
#include "routes/protocol/query.hpp"
#include "routes/sns/actions.hpp"
#include "routes/sns/operations.hpp"
#include "routes/sns/query_input.hpp"

namespace quoravin::routes::sns {

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    out.errors.access_denied = "AuthorizationError";
    out.body_limit = body_limit;
    out.most_body_members = most_body_members;
    // Wire, catalogs and IAM actions.
    out.protocol = models::request::Protocol::Query;
    out.observed_catalogs = {"sns"};
    out.actions = input_rows(actions::targets, routes::actions::Naming::query);
    out.request_tags = [](const AwsRequest& request) {
        return tags(models::request::parameters_of(request)->pairs());
    };
    out.needs_no_decision = [](const AwsRequest& request) {
        return protocol::query::unknown_action(models::request::parameters_of(request)->pairs(),
                                               operations::names);
    };
    // The parameters that name its resources in the audit.
    out.classification.identifier_names = {"TopicArn"};
    return out;
}

}  // namespace quoravin::routes::sns
