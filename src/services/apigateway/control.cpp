// The running of control-plane calls: each decoded call's operation dispatched to its handler
// through one operation table, an operation on a REST API under the API lock once the API is
// found.
#include <stdexcept>

#include "models/operation_table.hpp"
#include "services/apigateway/api_gateway.hpp"
#include "services/apigateway/apis.hpp"

namespace quoravin::services::apigateway {

// Scans the labels in order and returns a copy of the first match, so absence is an ordinary
// result here; use at() where the path must have the placeholder.
std::optional<std::string> ControlCall::path_value(std::string_view placeholder) const {
    for (const auto& [name, value] : input.labels) {
        if (name == placeholder) return value;
    }
    return std::nullopt;
}

// Throws std::out_of_range and not an AwsError: a missing placeholder means that the operation and
// its path rule disagree, which is no error of the request's content.
std::string ControlCall::at(std::string_view placeholder) const {
    if (auto value = path_value(placeholder)) return std::move(*value);
    throw std::out_of_range("no path placeholder " + std::string(placeholder));
}

// Splits on call.on_api. Without it the handler runs with no API and takes the locks it needs
// itself, as the domain handlers do with domains_mutex_. With it the API is found first and the
// handler receives a pointer to it.
Json ApiGateway::control(const Control& call) {
    if (!call.on_api) return (this->*handler(call.operation))({call});
    // This ControlCall carries no API; it exists to read the label before the API can be looked
    // up.
    const ControlCall named{call};
    const auto api_id = named.at("restapi_id");
    // The lookup and the handler share one update, so the API cannot be removed between being
    // found and being used. The pointer passed on refers into the state being changed and must not
    // be kept after the handler returns.
    return apis_.update(call.region, [&](Apis::Change& change) -> Json {
        auto& apis = change.state();
        // The key pairs region and id, so an API that exists in another region is answered with
        // not_found().
        const auto api = apis.find({call.region.name(), api_id});
        if (api == apis.end()) throw not_found();
        return (this->*handler(call.operation))({call, &api->second});
    });
}

// Runs a handler on an API the caller has already found. It neither looks the API up nor enters
// apis_.update, so the caller must keep the reference valid and guarded for the whole call.
Json ApiGateway::on_api(Api& api, const Control& call) {
    return (this->*handler(call.operation))({call, &api});
}

// Maps an operation name to a member function through a table built at compile time. In each row
// the flag is true for the Get and Unknown operations and false for those that create, change or
// delete. A new operation needs its row here and its name in control_operations, or the
// static_assert stops the build.
ApiGateway::Handler ApiGateway::handler(std::string_view operation) {
    using Operation = models::operation_table::Operation<Handler>;
    // clang-format off
    constexpr auto make = [] { return models::operation_table::table<Operation>({
        {"GetRestApis", true, &ApiGateway::get_rest_apis},
        {"CreateRestApi", false, &ApiGateway::create_rest_api},
        {"DeleteRestApi", false, &ApiGateway::delete_rest_api},
        {"GetTags", true, &ApiGateway::get_tags},
        {"TagResource", false, &ApiGateway::tag_resource},
        {"UntagResource", false, &ApiGateway::untag_resource},
        {"GetDomainNames", true, &ApiGateway::get_domain_names},
        {"CreateDomainName", false, &ApiGateway::create_domain_name},
        {"GetDomainName", true, &ApiGateway::get_domain_name},
        {"UpdateDomainName", false, &ApiGateway::update_domain_name},
        {"DeleteDomainName", false, &ApiGateway::delete_domain_name},
        {"GetBasePathMappings", true, &ApiGateway::get_base_path_mappings},
        {"CreateBasePathMapping", false, &ApiGateway::create_base_path_mapping},
        {"GetBasePathMapping", true, &ApiGateway::get_base_path_mapping},
        {"UpdateBasePathMapping", false, &ApiGateway::update_base_path_mapping},
        {"DeleteBasePathMapping", false, &ApiGateway::delete_base_path_mapping},
        {"GetRestApi", true, &ApiGateway::get_rest_api},
        {"UpdateRestApi", false, &ApiGateway::update_rest_api},
        {"GetResources", true, &ApiGateway::get_resources},
        {"CreateResource", false, &ApiGateway::create_resource},
        {"GetResource", true, &ApiGateway::get_resource},
        {"UpdateResource", false, &ApiGateway::update_resource},
        {"DeleteResource", false, &ApiGateway::delete_resource},
        {"PutMethod", false, &ApiGateway::put_method},
        {"GetMethod", true, &ApiGateway::get_method},
        {"UpdateMethod", false, &ApiGateway::update_method},
        {"DeleteMethod", false, &ApiGateway::delete_method},
        {"PutMethodResponse", false, &ApiGateway::put_method_response},
        {"GetMethodResponse", true, &ApiGateway::get_method_response},
        {"UpdateMethodResponse", false, &ApiGateway::update_method_response},
        {"DeleteMethodResponse", false, &ApiGateway::delete_method_response},
        {"PutIntegration", false, &ApiGateway::put_integration},
        {"GetIntegration", true, &ApiGateway::get_integration},
        {"UpdateIntegration", false, &ApiGateway::update_integration},
        {"DeleteIntegration", false, &ApiGateway::delete_integration},
        {"PutIntegrationResponse", false, &ApiGateway::put_integration_response},
        {"GetIntegrationResponse", true, &ApiGateway::get_integration_response},
        {"UpdateIntegrationResponse", false, &ApiGateway::update_integration_response},
        {"DeleteIntegrationResponse", false, &ApiGateway::delete_integration_response},
        {"UnknownBelowResource", true, &ApiGateway::unknown_below_resource},
        {"UnknownBelowMethod", true, &ApiGateway::unknown_below_method},
        {"UnknownMethodResponse", true, &ApiGateway::unknown_method_response},
        {"UnknownIntegrationResponse", true, &ApiGateway::unknown_integration_response},
        {"GetDeployments", true, &ApiGateway::get_deployments},
        {"CreateDeployment", false, &ApiGateway::create_deployment},
        {"GetDeployment", true, &ApiGateway::get_deployment},
        {"DeleteDeployment", false, &ApiGateway::delete_deployment},
        {"GetStages", true, &ApiGateway::get_stages},
        {"CreateStage", false, &ApiGateway::create_stage},
        {"GetStage", true, &ApiGateway::get_stage},
        {"UpdateStage", false, &ApiGateway::update_stage},
        {"DeleteStage", false, &ApiGateway::delete_stage},
    }); };
    // clang-format on
    static constexpr auto handlers = make();
    // Every operation the request layer may name has a handler, and every handler is one. (Of a
    // table made for the check: a sanitized build cannot read a local static's address there.)
    static_assert(models::operation_table::lists_exactly(make(), control_operations));
    // The result of find is dereferenced without a test. That rests on the assertion above: a name
    // taken from control_operations has a row, so callers must pass no other name.
    return handlers.find(operation)->handler;
}

}  // namespace quoravin::services::apigateway
