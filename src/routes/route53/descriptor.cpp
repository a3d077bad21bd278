#include "routes/route53/descriptor.hpp"

#include "routes/protocol/reply.hpp"
#include "routes/route53/actions.hpp"
#include "routes/route53/paths.hpp"

namespace quoravin::routes::route53 {

std::optional<models::audit::Operation> path_operation(std::string_view method,
                                                       std::string_view path) {
    auto operation = paths::operation(method, path);
    if (!operation) return std::nullopt;
    return models::audit::Operation{std::string(*operation), method == "GET", true};
}

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    out.body_limit = body_limit;
    // One service for the whole account, whatever region a call is signed for.
    out.global = true;
    out.protocol = models::request::Protocol::Rest;
    // Its IAM rows (routes/route53/actions).
    out.actions = actions::targets;
    // Every error, the gateway's own included, in its REST-XML error document.
    out.errors.encode = [](const AwsError& error, const AwsRequest& request) {
        static const protocol::reply::RestXmlReply reply{
            std::string(protocol::reply::kRoute53Namespace)};
        return reply.error(error, request.request_id);
    };
    out.classification.path_operation = path_operation;
    out.classification.identifiers = models::audit::Identifiers::none;
    out.classification.identifier_names = {"HostedZoneId"};
    out.classification.routed = true;
    return out;
}

}  // namespace quoravin::routes::route53
