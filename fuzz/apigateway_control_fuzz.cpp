// Sends a sequence of control-plane requests through the API Gateway endpoint to one service
// with numbered identifiers (the first REST API is "2000000000", its root "1000000000"; later
// identifiers count on). The input holds requests separated by "\x1e", each
// "method\npath\nquery name=value&…\nbody". No reply may be a server fault, every body must be
// the JSON form of its status, and after the last request every list must page to its end,
// every REST API's tree and stages must still hold together, and every custom domain name must
// be valid, answered by host and by its DNS target, with valid base paths only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "routes/apigateway/api_gateway_endpoint.hpp"
#include "services/apigateway/api_gateway.hpp"
#include "services/apigateway/domains.hpp"
#include "services/apigateway/paths.hpp"

namespace {

using nlohmann::json;
using quoravin::AwsRequest;
using quoravin::AwsResponse;
using quoravin::routes::apigateway::ApiGatewayEndpoint;

std::string_view take(std::string_view& text, char separator) {
    const auto end = text.find(separator);
    const auto part = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return part;
}

quoravin::models::request::Pairs pairs_of(std::string_view text) {
    quoravin::models::request::Pairs out;
    while (!text.empty()) {
        auto pair = take(text, '&');
        const auto name = take(pair, '=');
        out.emplace_back(std::string(name), std::string(pair));
    }
    return out;
}

AwsRequest request_of(std::string method, std::string path, std::string body = {}) {
    AwsRequest request;
    request.region = quoravin::models::region::Region("us-east-1");
    request.service = quoravin::models::request::ServiceName("apigateway");
    request.method = std::move(method);
    request.path = std::move(path);
    request.body = std::move(body);
    request.request_id = "r";
    return request;
}

// The reply is a well-formed answer of the control plane; gives its body (null when empty).
json checked(const AwsResponse& response) {
    if (response.status >= 500) std::abort();
    const auto text = response.body.view();
    if (text.empty()) {
        if (response.status != 202 && response.status != 204) std::abort();
        return nullptr;
    }
    auto body = json::parse(text, nullptr, false);
    if (body.is_discarded() || !body.is_object()) std::abort();
    if (response.status >= 400 && (body.size() != 1 || !body["message"].is_string())) std::abort();
    return body;
}

// Every item of a list, following "position".
json listed(const ApiGatewayEndpoint& endpoint, const std::string& path) {
    auto items = json::array();
    std::string position = "0";
    while (true) {
        auto request = request_of("GET", path);
        request.query = {{"position", position}};
        const auto response = endpoint.respond(request);
        if (response.status != 200) std::abort();
        const auto body = checked(response);
        for (const auto& item : body["item"]) items.push_back(item);
        if (!body.contains("position")) return items;
        const auto next = body["position"].get<std::string>();
        if (std::stoull(next) <= std::stoull(position)) std::abort();
        position = next;
    }
}

// One root without parent; every other resource under an existing parent at the parent's path
// and its own valid part; siblings neither equal nor both variables.
void check_tree(const json& resources) {
    std::map<std::string, json> by_id;
    std::set<std::string> paths;
    for (const auto& resource : resources) {
        if (!by_id.emplace(resource["id"].get<std::string>(), resource).second) std::abort();
        if (!paths.insert(resource["path"].get<std::string>()).second) std::abort();
    }
    std::size_t roots = 0;
    std::map<std::string, std::set<std::string>> parts_by_parent;
    std::set<std::string> variable_parents;
    namespace paths_of = quoravin::services::apigateway::resources;
    for (const auto& [id, resource] : by_id) {
        if (!resource.contains("parentId")) {
            if (resource["path"] != "/" || resource.contains("pathPart")) std::abort();
            ++roots;
            continue;
        }
        const auto parent = by_id.find(resource["parentId"].get<std::string>());
        if (parent == by_id.end()) std::abort();
        const auto part = resource["pathPart"].get<std::string>();
        paths_of::validate_part(part);
        if (resource["path"] !=
            paths_of::child_path(parent->second["path"].get<std::string>(), part)) {
            std::abort();
        }
        if (!parts_by_parent[parent->first].insert(part).second) std::abort();
        if (paths_of::is_variable(part) && !variable_parents.insert(parent->first).second) {
            std::abort();
        }
    }
    if (roots != 1) std::abort();
}

// Every stage names a deployment of its REST API.
void check_stages(const ApiGatewayEndpoint& endpoint, const std::string& api) {
    std::set<std::string> deployments;
    for (const auto& deployment : listed(endpoint, "/restapis/" + api + "/deployments")) {
        deployments.insert(deployment["id"].get<std::string>());
    }
    const auto request = request_of("GET", "/restapis/" + api + "/stages");
    const auto stages = checked(endpoint.respond(request));
    for (const auto& stage : stages["item"]) {
        if (!deployments.contains(stage["deploymentId"].get<std::string>())) std::abort();
    }
}

// Each domain's name is valid and the request path and the DNS side see it; its mappings have
// valid base paths under their own keys.
void check_domains(const ApiGatewayEndpoint& endpoint,
                   const quoravin::services::apigateway::ApiGateway& service) {
    namespace domains = quoravin::services::apigateway::domains;
    for (const auto& domain : listed(endpoint, "/domainnames")) {
        const auto name = domain["domainName"].get<std::string>();
        if (!domains::valid_name(name) || !service.handles_host(name)) std::abort();
        if (!service.dns_target_exists(domain["regionalDomainName"].get<std::string>())) {
            std::abort();
        }
        if (service.dns_target_exists(name)) std::abort();
        for (const auto& mapping : listed(endpoint, "/domainnames/" + name + "/basepathmappings")) {
            if (!domains::valid_base_path(mapping["basePath"].get<std::string>())) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto service = std::make_shared<quoravin::services::apigateway::ApiGateway>(
        std::make_shared<quoravin::services::ids::SequentialIds>(),
        std::make_shared<quoravin::services::clock::ManualClock>());
    const ApiGatewayEndpoint endpoint(service);
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        auto text = take(input, '\x1e');
        auto request = request_of(std::string(take(text, '\n')), std::string(take(text, '\n')));
        request.query = pairs_of(take(text, '\n'));
        request.body = std::string(text);
        checked(endpoint.respond(request));
    }
    for (const auto& api : listed(endpoint, "/restapis")) {
        const auto id = api["id"].get<std::string>();
        check_tree(listed(endpoint, "/restapis/" + id + "/resources"));
        check_stages(endpoint, id);
    }
    check_domains(endpoint, *service);
    return 0;
}
