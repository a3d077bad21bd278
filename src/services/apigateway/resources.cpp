// The resource routes of a REST API (list, create, get, update, delete) and the selection of the
// method, response and integration routes below a resource.
#include "services/apigateway/resources.hpp"

#include <optional>

#include "services/apigateway/api_gateway.hpp"
#include "services/apigateway/apis.hpp"
#include "services/apigateway/methods.hpp"
#include "services/apigateway/patch.hpp"
#include "services/apigateway/paths.hpp"

namespace quoravin::services::apigateway {

namespace resources {

void validate_sibling(const ResourceMap& resources, std::string_view parent_id,
                      std::string_view part, std::string_view except) {
    for (const auto& [id, resource] : resources) {
        if (id == except) continue;
        const auto& record = resource.record;
        const auto parent = record.find("parentId");
        if (parent == record.end() || !parent->is_string() ||
            parent->get_ref<const std::string&>() != parent_id) {
            continue;
        }
        const auto sibling = record.find("pathPart");
        if (sibling == record.end() || !sibling->is_string()) continue;
        const auto& sibling_part = sibling->get_ref<const std::string&>();
        if (sibling_part == part) throw conflict();
        if (is_variable(part) && is_variable(sibling_part)) {
            throw bad_request("A sibling variable path exists");
        }
    }
}

nlohmann::json render(const Resource& resource) {
    auto out = resource.record;
    if (resource.methods.empty()) return out;
    auto& by_method = out["resourceMethods"] = nlohmann::json::object();
    for (const auto& [http_method, method] : resource.methods) {
        by_method[http_method] = methods::render(method);
    }
    return out;
}

void move_subtree(ResourceMap& resources, std::string_view old_path, std::string_view new_path) {
    for (auto& [id, resource] : resources) {
        auto& path = resource.record["path"];
        if (!path.is_string()) continue;
        auto& text = path.get_ref<std::string&>();
        if (within(text, old_path)) text.replace(0, old_path.size(), new_path);
    }
}

}  // namespace resources

namespace {

// Whether a request method can change what a route holds: the others only read or are refused.
bool changes_tree(std::string_view method) {
    return method == "PUT" || method == "PATCH" || method == "DELETE";
}

const Resource& existing_resource(const Api& api, const std::string& id) {
    const auto found = api.resources().find(id);
    if (found == api.resources().end()) throw not_found();
    return found->second;
}

Json update_resource(Api& api, const std::string& id, const Json& body) {
    const auto& current = existing_resource(api, id).record;
    auto patched = current;
    patch::apply(patched, body, {"pathPart"});
    const auto part = string(patched, "pathPart");
    resources::validate_part(part);
    const auto parent_id = string(current, "parentId");
    // The resource itself is no sibling of its own: renaming {id} to {key} is allowed.
    if (patched["pathPart"] != current.value("pathPart", Json())) {
        resources::validate_sibling(api.resources(), parent_id, part, id);
    }
    const auto old_path = string(current, "path");
    const auto parent = api.resources().find(parent_id);
    if (parent == api.resources().end()) throw not_found();
    const auto new_path = resources::child_path(string(parent->second.record, "path"), part);

    auto& tree = api.edit_resources();
    resources::move_subtree(tree, old_path, new_path);
    auto& resource = tree.at(id);
    resource.record["pathPart"] = patched["pathPart"];
    return resources::render(resource);
}

Json delete_resource(Api& api, const std::string& id) {
    const auto path = string(existing_resource(api, id).record, "path");
    if (path == "/") throw bad_request("Cannot delete root resource");
    std::erase_if(api.edit_resources(), [&](const auto& entry) {
        const auto at = entry.second.record.find("path");
        return at != entry.second.record.end() && at->is_string() &&
               resources::within(at->template get_ref<const std::string&>(), path);
    });
    return Json::object();
}

std::optional<std::string_view> segment_at(Segments rest, std::size_t index) {
    if (index < rest.size()) return rest[index];
    return std::nullopt;
}

// {resourceId}, "methods", {httpMethod} and what follows.
Json method_routes(ApiGateway& service, Api& api, std::string_view method, Segments rest,
                   const Json& body) {
    const auto& id = rest[0];
    const auto& found = existing_resource(api, id);
    if (rest.size() == 2) throw not_found();
    const auto& http_method = rest[2];
    if (!methods::accepted_http_method(http_method)) throw bad_request("Invalid HTTP method");
    if (rest.size() == 3 && method == "PUT") {
        return methods::put_method(api.edit_resources().at(id), http_method, body);
    }
    const auto stored = found.methods.find(http_method);
    if (stored == found.methods.end()) throw not_found();

    // Every operation works on a copy of the method: a read never copies a tree a deployment
    // shares, and a change reaches the tree only once the API's templates are known to fit.
    Method target = stored->second;
    const auto answer = [&]() -> Json {
        if (rest.size() == 3) return methods::method_config(target, method, body);
        if (rest[3] == "responses") {
            return methods::response(target, method, segment_at(rest, 4), body, false);
        }
        if (rest[3] != "integration") throw not_found();
        if (rest.size() == 4) return service.integration(target, found.record, method, body);
        if (rest[4] != "responses") throw not_found();
        return methods::response(target, method, segment_at(rest, 5), body, true);
    }();
    if (!changes_tree(method)) return answer;
    if (rest.size() == 3 && method == "DELETE") {
        api.edit_resources().at(id).methods.erase(http_method);
        return answer;
    }
    const auto added = methods::template_bytes(target);
    if (added > methods::template_bytes(stored->second)) {
        std::size_t total = added;
        for (const auto& [resource_id, resource] : api.resources()) {
            for (const auto& [name, held] : resource.methods) {
                if (&held != &stored->second) total += methods::template_bytes(held);
            }
        }
        if (total > service.template_limit()) {
            throw limit_exceeded("Mapping templates of a REST API are limited to " +
                                 std::to_string(service.template_limit()) + " bytes together");
        }
        service.holdings().check_templates(api, total);
    }
    api.edit_resources().at(id).methods.at(http_method) = std::move(target);
    return answer;
}

}  // namespace

Json ApiGateway::resources(Api& api, std::string_view method, Segments rest, const Json& body,
                           const Query& query) {
    auto answer = resource_routes(api, method, rest, body, query);
    if (changes_tree(method)) holdings_.settle_templates(api);
    return answer;
}

Json ApiGateway::resource_routes(Api& api, std::string_view method, Segments rest, const Json& body,
                                 const Query& query) {
    if (rest.empty()) {
        if (method == "GET") {
            auto items = Json::array();
            for (const auto& [id, resource] : api.resources()) {
                items.push_back(resources::render(resource));
            }
            return apis::page(items, query);
        }
        if (method == "POST") {
            const auto parent_id = string(body, "parentId");
            return create_resource_under(api.edit_resources(), parent_id, body);
        }
        throw not_found();
    }
    if (rest.size() == 1) {
        const auto& id = rest[0];
        if (method == "POST") return create_resource_under(api.edit_resources(), id, body);
        if (method == "GET") return resources::render(existing_resource(api, id));
        if (method == "PATCH") return update_resource(api, id, body);
        if (method == "DELETE") return delete_resource(api, id);
        throw not_found();
    }
    if (rest[1] != "methods") throw not_found();
    return method_routes(*this, api, method, rest, body);
}

Json ApiGateway::create_resource_under(ResourceMap& resources, std::string_view parent_id,
                                       const Json& body) {
    const auto part = string(body, "pathPart");
    resources::validate_part(part);
    const auto parent = resources.find(std::string(parent_id));
    if (parent == resources.end()) throw not_found();
    const auto& parent_record = parent->second.record;
    if (const auto parent_part = parent_record.find("pathPart");
        parent_part != parent_record.end() && parent_part->is_string() &&
        resources::is_greedy(parent_part->get_ref<const std::string&>())) {
        throw bad_request("Greedy resource cannot have children");
    }
    resources::validate_sibling(resources, parent_id, part);
    if (resources.size() >= max_resources_per_api) {
        throw limit_exceeded("Too many resources in the REST API; the limit is " +
                             std::to_string(max_resources_per_api));
    }
    const auto path = resources::child_path(string(parent_record, "path"), part);
    const auto id = id_not_in(resources);
    Resource resource;
    resource.record = {{"id", id}, {"parentId", parent_id}, {"path", path}, {"pathPart", part}};
    auto answer = resource.record;
    resources.emplace(id, std::move(resource));
    return answer;
}

}  // namespace quoravin::services::apigateway
