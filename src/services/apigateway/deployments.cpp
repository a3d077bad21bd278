// The deployments of a REST API: create (freezing the live tree, and pointing a stage at
// it when asked), list, get and delete.
#include "services/apigateway/api_gateway.hpp"
#include "services/apigateway/apis.hpp"
#include "services/apigateway/stages.hpp"

namespace quoravin::services::apigateway {

namespace {

// Deployable: some resource has a method, and every method has an integration.
void validate_deployable(const ResourceMap& resources) {
    bool any_method = false;
    for (const auto& [id, resource] : resources) {
        for (const auto& [http_method, method] : resource.methods) {
            any_method = true;
            if (!method.integration) throw bad_request("No integration defined for method");
        }
    }
    if (!any_method) throw bad_request("The REST API doesn't contain any methods");
}

}  // namespace

Json ApiGateway::get_deployments(const ControlCall& call) {
    auto items = Json::array();
    for (const auto& [id, deployment] : call.api->deployments) items.push_back(deployment.record);
    return apis::page(items, call.input.page);
}

Json ApiGateway::create_deployment(const ControlCall& call) {
    auto& api = *call.api;
    validate_deployable(api.resources());
    const models::aws::json_members::Members members(call.input.members, member_rules);
    auto stage_name = members.text("stageName").value_or(std::string());
    if (!stage_name.empty()) stages::validate_name(stage_name);
    const auto id = id_not_in(api.deployments);
    Json record = {{"id", id}, {"createdDate", now()}};
    if (const auto* description = members.find("description")) {
        record["description"] = *description;
    }
    // The deployment keeps the live tree as it is; the next change to the tree copies it.
    holdings_.deploy(api, id, record);
    if (!stage_name.empty()) {
        auto [stage, created] = api.stages.try_emplace(stage_name);
        if (created) stage->second = {{"stageName", stage_name}, {"createdDate", now()}};
        stage->second["deploymentId"] = id;
    }
    return record;
}

Json ApiGateway::get_deployment(const ControlCall& call) {
    const auto found = call.api->deployments.find(call.at("deployment_id"));
    if (found == call.api->deployments.end()) throw not_found();
    return found->second.record;
}

Json ApiGateway::delete_deployment(const ControlCall& call) {
    auto& api = *call.api;
    const auto id = call.at("deployment_id");
    for (const auto& [name, stage] : api.stages) {
        const auto pointed = stage.find("deploymentId");
        if (pointed != stage.end() && pointed->is_string() &&
            pointed->get_ref<const std::string&>() == id) {
            throw bad_request("Active stages point to this deployment");
        }
    }
    if (!api.deployments.contains(id)) throw not_found();
    holdings_.undeploy(api, id);
    return Json::object();
}

}  // namespace quoravin::services::apigateway
