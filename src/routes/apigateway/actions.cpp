#include "routes/apigateway/actions.hpp"

#include "services/apigateway/resource_policy.hpp"
#include "services/observability/registry/path_rules.hpp"

namespace quoravin::routes::apigateway::actions {

namespace {

namespace paths = services::observability::registry::paths;
using services::iam::actions::Input;
using services::iam::actions::Targets;

constexpr std::string_view integration_path = "restapis/{x}/resources/{x}/methods/{x}/integration";

// The roles an integration call hands the integration: PutIntegration's "credentials", and the
// values that UpdateIntegration's "add" and "replace" operations put at "/credentials".
std::vector<std::string> passed_roles(const AwsRequest& request) {
    std::vector<std::string> roles;
    if (request.method != "PUT" && request.method != "PATCH") return roles;
    if (!paths::matches(paths::split(request.path), integration_path)) return roles;
    const auto input = Input::of(request, true);
    if (request.method == "PUT") {
        if (auto role = input.text("credentials")) roles.push_back(std::move(*role));
        return roles;
    }
    const auto operations = input.object().find("patchOperations");
    if (operations == input.object().end() || !operations->is_array()) return roles;
    for (const auto& operation : *operations) {
        if (!operation.is_object()) continue;
        const Input each(operation);
        const auto op = each.text("op");
        const auto value = each.text("value");
        if (each.text("path") == "/credentials" && value && (op == "add" || op == "replace")) {
            roles.push_back(*value);
        }
    }
    return roles;
}

}  // namespace

std::optional<Targets> targets(const AwsRequest& request, const std::string&) {
    Targets out{services::iam::actions::target(
        "apigateway:" + request.method,
        "arn:aws:apigateway:" + request.region.name() + "::" + request.path)};
    for (auto& role : passed_roles(request)) {
        out.push_back(services::iam::actions::pass_role(std::move(role)));
    }
    return out;
}

std::optional<Targets> invoke_targets(const AwsRequest& request, const std::string& account) {
    // "/restapis/{api}/{stage}/_user_request_" and the path within the stage.
    std::string_view path = request.path;
    constexpr std::string_view prefix = "/restapis/";
    if (!path.starts_with(prefix)) return std::nullopt;
    path.remove_prefix(prefix.size());
    const auto api_end = path.find('/');
    if (api_end == std::string_view::npos) return std::nullopt;
    const auto api = path.substr(0, api_end);
    const auto stage_end = path.find('/', api_end + 1);
    if (stage_end == std::string_view::npos) return std::nullopt;
    const auto stage = path.substr(api_end + 1, stage_end - api_end - 1);
    constexpr std::string_view marker = "/_user_request_";
    auto within = path.substr(stage_end);
    if (!within.starts_with(marker)) return std::nullopt;
    within.remove_prefix(marker.size());
    if (!within.empty() && !within.starts_with('/')) return std::nullopt;
    return services::iam::actions::Targets{services::iam::actions::target(
        "execute-api:Invoke",
        services::apigateway::resource_policy::invoke_arn(
            {request.region.name(), account, std::string(api)}, stage, request.method, within))};
}

}  // namespace quoravin::routes::apigateway::actions
