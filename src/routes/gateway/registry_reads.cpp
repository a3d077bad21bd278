#include "routes/gateway/registry_reads.hpp"

#include "models/request_parameters.hpp"
#include "services/observability/registry/inventory.hpp"
#include "services/observability/registry/registry.hpp"

namespace quoravin::routes::gateway::registry_reads {

namespace registry = services::observability::registry;
using registry::acceptable_identifier;
using registry::classification;
using registry::path_identifier;
using registry::path_operation;

std::optional<Operation> operation(const AwsRequest& request) {
    return operation(request, services::observability::registry::inventory::document());
}

std::string request_action(const AwsRequest& request) {
    if (auto action = models::request::parameters_of(request)->pairs().get("Action")) {
        return *action;
    }
    if (auto target = request.target_action()) return *target;
    return "HTTP:" + request.method;
}

std::string activity_action(const AwsRequest& request) {
    const auto* rules = classification(request.service.as_str());
    return rules && rules->action ? rules->action(request) : request_action(request);
}

std::optional<Operation> operation(const AwsRequest& request, const nlohmann::json& inventory) {
    const auto& service = request.service.as_str();
    const auto* rules = classification(service);
    if (rules && rules->operation) return rules->operation(request);

    // A JSON request is served as its "x-amz-target" names it, whatever "Action" its query
    // string adds.
    const auto target_named =
        request.header("x-amz-target") &&
        models::request::parameters_of(request)->protocol() == models::request::Protocol::Json;
    const auto action = target_named ? *request.target_action() : activity_action(request);
    if (auto prefix = rules && rules->target_prefix ? rules->target_prefix(action) : std::nullopt) {
        auto target = request.header("x-amz-target");
        if (request.method != "POST" || request.path != "/" || !target ||
            *target != *prefix + action) {
            return std::nullopt;
        }
    }

    const auto table =
        inventory.find(rules && !rules->inventory.empty() ? rules->inventory : service);
    if (table != inventory.end() && table->is_object()) {
        auto entry = table->find(action);
        if (entry != table->end()) {
            auto read_only = entry->find("read_only");
            auto management = entry->find("management");
            if (read_only == entry->end() || !read_only->is_boolean() ||
                management == entry->end() || !management->is_boolean()) {
                return std::nullopt;
            }
            Operation found{action, read_only->get<bool>(), management->get<bool>()};
            if (rules && rules->read_only) {
                if (auto decided = rules->read_only(action, request)) found.read_only = *decided;
            }
            return found;
        }
    }
    return path_operation(service, request.method, request.path);
}

Parameters parameters(const AwsRequest& request) {
    Parameters out;
    auto& object = out.parameters;
    const auto& service = request.service.as_str();
    const auto* rules = classification(service);
    const auto identifiers = rules ? rules->identifiers : models::audit::Identifiers::allowlist;
    if (identifiers == models::audit::Identifiers::bucket) {
        std::string_view path = request.path;
        while (path.starts_with('/')) path.remove_prefix(1);
        auto bucket = path.substr(0, path.find('/'));
        if (acceptable_identifier(bucket)) object["bucketName"] = std::string(bucket);
    } else if (identifiers == models::audit::Identifiers::allowlist) {
        if (auto carried = path_identifier(service, request.path)) {
            if (acceptable_identifier(carried->second)) {
                object[std::string(carried->first)] = carried->second;
            }
        }
        // Read with the protocol of the endpoint that serves the request, never by guessing.
        const auto decoded = models::request::parameters_of(request);
        const auto* body = decoded->json();
        for (const auto& name : registry::identifier_names()) {
            std::optional<std::string> value;
            if (body && body->is_object()) {
                auto member = body->find(name);
                if (member != body->end() && member->is_string()) {
                    value = member->get<std::string>();
                }
            }
            if (!value) value = decoded->pairs().get(name);
            if (value && acceptable_identifier(*value)) object[name] = *value;
        }
    }
    for (const auto& [name, value] : object.items()) {
        if (name == "Engine") continue;
        out.resources.push_back({service + ":" + name, value.get<std::string>()});
    }
    return out;
}

}  // namespace quoravin::routes::gateway::registry_reads
