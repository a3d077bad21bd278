#include "routes/ses/descriptor.hpp"

#include "routes/ses/actions.hpp"
#include "routes/ses/paths.hpp"
#include "routes/ses/ses_endpoint.hpp"
#include "routes/ses/v2_input.hpp"

namespace quoravin::routes::ses {

std::optional<models::audit::Operation> path_operation(std::string_view method,
                                                       std::string_view path) {
    if (!path.starts_with(paths::prefix)) return std::nullopt;
    try {
        auto route = paths::route(method, paths::segments(path));
        if (!route) return std::nullopt;
        auto name = route->operation;
        bool read_only =
            name.starts_with("Get") || name.starts_with("List") || name.starts_with("Test");
        return models::audit::Operation{std::string(name), read_only, true};
    } catch (const AwsError&) {
        return std::nullopt;  // a path that names no operation
    }
}

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    out.body_limit = body_limit;
    // Wire and catalogs: a path below "/v2/" is the REST-JSON interface, anything else the query
    // interface; the gateway's own errors come in the same shape as the endpoint's.
    out.protocol_of = [](const AwsRequest& request) {
        return v2_request(request) ? models::request::Protocol::Json
                                   : models::request::Protocol::Query;
    };
    out.errors.encode = error_reply;
    out.observed_catalogs = {"ses"};
    // Sends are checked on the identity that authorizes the sender, which the service knows.
    const auto* ses_endpoint = dynamic_cast<const SesEndpoint*>(out.endpoint.get());
    out.actions = actions::rows(ses_endpoint != nullptr ? ses_endpoint->service() : nullptr);
    // The parameters that name its resources in the audit.
    out.classification.path_operation = path_operation;
    out.classification.routed = true;
    out.classification.identifier_names = {"EmailIdentity", "Identity", "TemplateName",
                                           "ConfigurationSetName"};
    return out;
}

}  // namespace quoravin::routes::ses
