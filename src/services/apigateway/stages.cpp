// The stages of a REST API: create, list, get, update and delete.
#include "services/apigateway/stages.hpp"

#include <algorithm>

#include "services/apigateway/api_gateway.hpp"
#include "services/apigateway/apis.hpp"
#include "services/apigateway/patch.hpp"
#include "services/apigateway/tags.hpp"

namespace quoravin::services::apigateway {

namespace stages {

void validate_name(std::string_view name) {
    const bool valid =
        !name.empty() && name.size() <= 128 && std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-';
        });
    if (!valid) throw bad_request("Invalid stage name");
}

Json update(Api& api, std::string_view name, const PatchOperations& patch) {
    const auto found = api.stages.find(std::string(name));
    if (found == api.stages.end()) throw not_found();
    auto patched = found->second;
    patch::apply(patched, patch,
                 {"deploymentId", "description", "cacheClusterEnabled", "cacheClusterSize",
                  "variables", "tracingEnabled", "documentationVersion", "accessLogSettings"});
    if (!api.deployments.contains(string(patched, "deploymentId"))) throw not_found();
    found->second = patched;
    return patched;
}

}  // namespace stages

namespace {

Json list_stages(const Api& api, const std::optional<std::string>& deployment_id) {
    const std::string* wanted = deployment_id ? &*deployment_id : nullptr;
    auto items = Json::array();
    for (const auto& [name, stage] : api.stages) {
        if (wanted != nullptr) {
            const auto pointed = stage.find("deploymentId");
            if (pointed == stage.end() || !pointed->is_string() ||
                pointed->get_ref<const std::string&>() != *wanted) {
                continue;
            }
        }
        items.push_back(stage);
    }
    return {{"item", std::move(items)}};
}

}  // namespace

Json ApiGateway::get_stages(const ControlCall& call) {
    return list_stages(*call.api, call.input.deployment_id);
}

Json ApiGateway::create_stage(const ControlCall& call) {
    auto& api = *call.api;
    const auto& sent = call.input.members;
    const auto name = string(sent, "stageName");
    stages::validate_name(name);
    if (api.stages.contains(name)) throw conflict();
    if (!api.deployments.contains(string(sent, "deploymentId"))) throw not_found();
    tags::check(models::aws::json_members::Members(sent, member_rules).structure("tags"));
    auto record = sent;
    // Each time from its own reading of the clock.
    const auto created = now();
    const auto updated = now();
    apis::defaults(record, {{"cacheClusterEnabled", false},
                            {"cacheClusterStatus", "NOT_AVAILABLE"},
                            {"createdDate", created},
                            {"lastUpdatedDate", updated},
                            {"methodSettings", Json::object()},
                            {"tags", Json::object()},
                            {"tracingEnabled", false},
                            {"variables", Json::object()}});
    api.stages.emplace(name, record);
    return record;
}

Json ApiGateway::get_stage(const ControlCall& call) {
    const auto found = call.api->stages.find(call.at("stage_name"));
    if (found == call.api->stages.end()) throw not_found();
    return found->second;
}

Json ApiGateway::update_stage(const ControlCall& call) {
    return stages::update(*call.api, call.at("stage_name"), call.input.patch_operations);
}

Json ApiGateway::delete_stage(const ControlCall& call) {
    const auto found = call.api->stages.find(call.at("stage_name"));
    if (found == call.api->stages.end()) throw not_found();
    call.api->stages.erase(found);
    return Json::object();
}

}  // namespace quoravin::services::apigateway
