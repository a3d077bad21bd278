#include "routes/apigateway/actions.hpp"

namespace quoravin::routes::apigateway::actions {

std::optional<services::iam::actions::Targets> targets(const AwsRequest& request,
                                                       const std::string&) {
    return services::iam::actions::Targets{services::iam::actions::target(
        "apigateway:" + request.method,
        "arn:aws:apigateway:" + request.region.name() + "::" + request.path)};
}

std::optional<services::iam::actions::Targets> invoke_targets(const AwsRequest& request,
                                                              const std::string& account) {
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
    if (within.empty()) within = "/";
    std::string resource = "arn:aws:execute-api:" + request.region.name() + ":" + account + ":";
    resource.append(api).append("/").append(stage).append("/").append(request.method);
    resource.append(within);
    return services::iam::actions::Targets{
        services::iam::actions::target("execute-api:Invoke", std::move(resource))};
}

}  // namespace quoravin::routes::apigateway::actions
