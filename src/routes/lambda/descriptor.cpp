#include "routes/lambda/descriptor.hpp"

#include "services/iam/actions/action_map.hpp"
#include "routes/lambda/actions.hpp"
#include "services/observability/registry/path_rules.hpp"

namespace quoravin::routes::lambda {

namespace {

namespace paths = services::observability::registry::paths;

constexpr paths::Rule path_rules[] = {
    {"GET", "2015-03-31/functions", "ListFunctions"},
    {"GET", "2015-03-31/event-source-mappings", "ListEventSourceMappings"},
    {"GET", "2015-03-31/functions/{x}", "GetFunction"},
    {"GET", "2015-03-31/event-source-mappings/{x}", "GetEventSourceMapping"},
    {"GET", "2017-03-31/tags/{x}", "ListTags"},
    {"GET", "2015-03-31/functions/{x}/policy", "GetPolicy"},
    {"GET", "2015-03-31/functions/{x}/aliases", "ListAliases"},
    {"GET", "2015-03-31/functions/{x}/versions", "ListVersionsByFunction"},
    {"GET", "2015-03-31/functions/{x}/configuration", "GetFunctionConfiguration"},
    {"GET", "2015-03-31/functions/{x}/aliases/{x}", "GetAlias"},
    {"PUT", "2015-03-31/event-source-mappings/{x}", "UpdateEventSourceMapping"},
    {"PUT", "2015-03-31/functions/{x}/code", "UpdateFunctionCode"},
    {"PUT", "2015-03-31/functions/{x}/configuration", "UpdateFunctionConfiguration"},
    {"POST", "2015-03-31/functions", "CreateFunction"},
    {"POST", "2015-03-31/event-source-mappings", "CreateEventSourceMapping"},
    {"POST", "2017-03-31/tags/{x}", "TagResource"},
    {"POST", "2015-03-31/functions/{x}/policy", "AddPermission"},
    {"POST", "2015-03-31/functions/{x}/aliases", "CreateAlias"},
    {"POST", "2015-03-31/functions/{x}/versions", "PublishVersion"},
    {"POST", "2015-03-31/functions/{x}/invocations", "Invoke"},
    {"DELETE", "2015-03-31/functions/{x}", "DeleteFunction"},
    {"DELETE", "2015-03-31/event-source-mappings/{x}", "DeleteEventSourceMapping"},
    {"DELETE", "2017-03-31/tags/{x}", "UntagResource"},
    {"DELETE", "2015-03-31/functions/{x}/policy/{x}", "RemovePermission"},
    {"DELETE", "2015-03-31/functions/{x}/aliases/{x}", "DeleteAlias"},
};

// Invocations are data events.
std::optional<models::audit::Operation> path_operation(std::string_view method,
                                                       std::string_view path) {
    auto name = paths::find(path_rules, method, paths::split(path));
    if (!name) return std::nullopt;
    return models::audit::Operation{std::string(*name), method == "GET", *name != "Invoke"};
}

std::optional<std::pair<std::string_view, std::string>> path_identifier(std::string_view path) {
    if (auto id = paths::after(paths::split(path), {"2015-03-31", "functions"})) {
        return std::pair{std::string_view("FunctionName"), *id};
    }
    return std::nullopt;
}

}  // namespace

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    out.body_limit = body_limit;
    // IAM actions: its operations are named by method and path.
    out.actions = services::iam::actions::rows(actions::targets,
                                               services::iam::actions::Naming::path);
    out.classification.path_operation = path_operation;
    out.classification.path_identifier = path_identifier;
    out.classification.routed = true;
    out.classification.json_bodies = {std::string(name)};
    // The parameters that name its resources in the audit.
    out.classification.identifier_names = {"FunctionName"};
    return out;
}

}  // namespace quoravin::routes::lambda
