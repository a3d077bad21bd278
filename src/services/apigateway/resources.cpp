// The resource tree of a REST API: its resources (list, create, get, update, delete) and the
// methods, method responses, integrations and integration responses below a resource.
#include "services/apigateway/resources.hpp"

#include <functional>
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

const Resource& existing_resource(const Api& api, const std::string& id) {
    const auto found = api.resources().find(id);
    if (found == api.resources().end()) throw not_found();
    return found->second;
}

Json patch_resource(Api& api, const std::string& id, const PatchOperations& patch) {
    const auto& current = existing_resource(api, id).record;
    auto patched = current;
    patch::apply(patched, patch, {"pathPart"});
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

Json remove_resource(Api& api, const std::string& id) {
    const auto path = string(existing_resource(api, id).record, "path");
    if (path == "/") throw bad_request("Cannot delete root resource");
    std::erase_if(api.edit_resources(), [&](const auto& entry) {
        const auto at = entry.second.record.find("path");
        return at != entry.second.record.end() && at->is_string() &&
               resources::within(at->template get_ref<const std::string&>(), path);
    });
    return Json::object();
}

// The stored method a method path names, checked in the order the cloud checks them: the
// resource, the HTTP method's name, then the method; with the resource's record.
struct Named {
    const Resource& resource;
    std::string http_method;
    const Method& method;
};

std::string checked_http_method(const ControlCall& call) {
    auto http_method = call.at("http_method");
    if (!methods::accepted_http_method(http_method)) throw bad_request("Invalid HTTP method");
    return http_method;
}

Named named_method(const ControlCall& call) {
    const auto& resource = existing_resource(*call.api, call.at("resource_id"));
    auto http_method = checked_http_method(call);
    const auto stored = resource.methods.find(http_method);
    if (stored == resource.methods.end()) throw not_found();
    return {resource, std::move(http_method), stored->second};
}

}  // namespace

Json ApiGateway::get_resources(const ControlCall& call) {
    auto items = Json::array();
    for (const auto& [id, resource] : call.api->resources()) {
        items.push_back(resources::render(resource));
    }
    return apis::page(items, call.input.page);
}

Json ApiGateway::create_resource(const ControlCall& call) {
    // Under the resource the path names, else the body's "parentId".
    auto parent_id = call.path_value("resource_id");
    if (!parent_id) parent_id = string(call.input.members, "parentId");
    return create_resource_under(call.api->edit_resources(), *parent_id, call.input.members);
}

Json ApiGateway::get_resource(const ControlCall& call) {
    return resources::render(existing_resource(*call.api, call.at("resource_id")));
}

Json ApiGateway::update_resource(const ControlCall& call) {
    return settled(*call.api,
                   patch_resource(*call.api, call.at("resource_id"), call.input.patch_operations));
}

Json ApiGateway::delete_resource(const ControlCall& call) {
    return settled(*call.api, remove_resource(*call.api, call.at("resource_id")));
}

Json ApiGateway::put_method(const ControlCall& call) {
    const auto id = call.at("resource_id");
    existing_resource(*call.api, id);
    const auto http_method = checked_http_method(call);
    return settled(*call.api, methods::put_method(call.api->edit_resources().at(id), http_method,
                                                  call.input.members));
}

Json ApiGateway::get_method(const ControlCall& call) {
    return methods::render(named_method(call).method);
}

Json ApiGateway::update_method(const ControlCall& call) {
    return changed_method(call, [&](Method& target) {
        return methods::update_method(target, call.input.patch_operations);
    });
}

Json ApiGateway::delete_method(const ControlCall& call) {
    const auto named = named_method(call);
    call.api->edit_resources().at(call.at("resource_id")).methods.erase(named.http_method);
    return settled(*call.api, Json::object());
}

Json ApiGateway::put_method_response(const ControlCall& call) {
    return changed_method(call, [&](Method& target) {
        return methods::put_response(target, call.at("status_code"), call.input.members, false);
    });
}

Json ApiGateway::get_method_response(const ControlCall& call) {
    auto target = named_method(call).method;
    return methods::get_response(target, call.at("status_code"), false);
}

Json ApiGateway::update_method_response(const ControlCall& call) {
    return changed_method(call, [&](Method& target) {
        return methods::update_response(target, call.at("status_code"), call.input.patch_operations,
                                        false);
    });
}

Json ApiGateway::delete_method_response(const ControlCall& call) {
    return changed_method(call, [&](Method& target) {
        return methods::delete_response(target, call.at("status_code"), false);
    });
}

Json ApiGateway::put_integration(const ControlCall& call) {
    return changed_method(call, [&](Method& target) {
        return methods::put_integration(target, call.at("resource_id"), call.input.members,
                                        role_arns());
    });
}

Json ApiGateway::get_integration(const ControlCall& call) {
    return methods::integration_render(named_method(call).method);
}

Json ApiGateway::update_integration(const ControlCall& call) {
    return changed_method(call, [&](Method& target) {
        return methods::update_integration(target, call.input.patch_operations, role_arns());
    });
}

Json ApiGateway::delete_integration(const ControlCall& call) {
    return changed_method(call,
                          [&](Method& target) { return methods::delete_integration(target); });
}

Json ApiGateway::put_integration_response(const ControlCall& call) {
    return changed_method(call, [&](Method& target) {
        return methods::put_response(target, call.at("status_code"), call.input.members, true);
    });
}

Json ApiGateway::get_integration_response(const ControlCall& call) {
    auto target = named_method(call).method;
    return methods::get_response(target, call.at("status_code"), true);
}

Json ApiGateway::update_integration_response(const ControlCall& call) {
    return changed_method(call, [&](Method& target) {
        return methods::update_response(target, call.at("status_code"), call.input.patch_operations,
                                        true);
    });
}

Json ApiGateway::delete_integration_response(const ControlCall& call) {
    return changed_method(call, [&](Method& target) {
        return methods::delete_response(target, call.at("status_code"), true);
    });
}

Json ApiGateway::unknown_below_resource(const ControlCall& call) {
    existing_resource(*call.api, call.at("resource_id"));
    throw not_found();
}

Json ApiGateway::unknown_below_method(const ControlCall& call) {
    named_method(call);
    throw not_found();
}

Json ApiGateway::unknown_method_response(const ControlCall& call) {
    methods::checked_response(named_method(call).method, call.at("status_code"), false);
    throw not_found();
}

Json ApiGateway::unknown_integration_response(const ControlCall& call) {
    methods::checked_response(named_method(call).method, call.at("status_code"), true);
    throw not_found();
}

Json ApiGateway::settled(Api& api, Json answer) {
    holdings_.settle_templates(api);
    return answer;
}

Json ApiGateway::changed_method(const ControlCall& call,
                                const std::function<Json(Method& target)>& change) {
    auto& api = *call.api;
    const auto named = named_method(call);
    const auto& stored = named.method;
    // Every operation works on a copy of the method: a read never copies a tree a deployment
    // shares, and a change reaches the tree only once the API's templates are known to fit.
    Method target = stored;
    auto answer = change(target);
    const auto added = methods::template_bytes(target);
    if (added > methods::template_bytes(stored)) {
        std::size_t total = added;
        for (const auto& [resource_id, resource] : api.resources()) {
            for (const auto& [name, held] : resource.methods) {
                if (&held != &stored) total += methods::template_bytes(held);
            }
        }
        if (total > template_limit()) {
            throw limit_exceeded("Mapping templates of a REST API are limited to " +
                                 std::to_string(template_limit()) + " bytes together");
        }
        holdings_.check_templates(api, total);
    }
    api.edit_resources().at(call.at("resource_id")).methods.at(named.http_method) =
        std::move(target);
    return settled(api, std::move(answer));
}

Json ApiGateway::create_resource_under(ResourceMap& resources, std::string_view parent_id,
                                       const Json& members) {
    const auto part = string(members, "pathPart");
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
