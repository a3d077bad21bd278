/*
 * Joins the rule table, the action rows and the endpoint handle into one descriptor value. The two
 * private functions go into it as callbacks; they work from the method and path alone, so a
 * request can be classified without reaching the endpoint.
 */
#include "routes/lambda/descriptor.hpp"

#include "routes/actions/action_map.hpp"
#include "routes/lambda/actions.hpp"
#include "routes/lambda/paths.hpp"

namespace quoravin::routes::lambda {

namespace {

namespace registry = services::observability::registry::paths;

// Invocations are data events.
std::optional<models::audit::Operation> path_operation(std::string_view method,
                                                       std::string_view path) {
    auto name = registry::find(paths::rules, method, registry::split(path));
    // Just `paths::rules` is consulted: a path that the endpoint matches through `beside_rules`
    // has no operation here.
    if (!name) return std::nullopt;
    // A GET that lists functions gives (name, true, true); the POST of Invoke gives (name, false,
    // false).
    return models::audit::Operation{std::string(*name), method == "GET", *name != "Invoke"};
}

std::optional<std::pair<std::string_view, std::string>> path_identifier(std::string_view path) {
    // A path outside this prefix, such as one of the tags paths, yields no identifier.
    if (auto id = registry::after(registry::split(path), {"2015-03-31", "functions"})) {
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
    out.actions = routes::actions::rows(actions::targets, routes::actions::Naming::path);
    out.classification.path_operation = path_operation;
    out.classification.path_identifier = path_identifier;
    out.classification.routed = true;
    out.classification.json_bodies = {std::string(name)};
    // The parameters that name its resources in the audit.
    out.classification.identifier_names = {"FunctionName"};
    return out;
}

}  // namespace quoravin::routes::lambda
