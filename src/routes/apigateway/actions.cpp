#include "routes/apigateway/actions.hpp"

#include <algorithm>

#include "models/apigateway/arns.hpp"
#include "models/iam/acting.hpp"
#include "models/request.hpp"
#include "routes/apigateway/requests.hpp"
#include "routes/apigateway/segments.hpp"
#include "services/apigateway/matching.hpp"
#include "services/apigateway/patch.hpp"
#include "services/apigateway/resource_policy.hpp"
#include "services/observability/registry/path_rules.hpp"

namespace quoravin::routes::apigateway::actions {

namespace {

namespace matching = services::apigateway::matching;
namespace paths = services::observability::registry::paths;
using routes::actions::Input;
using routes::actions::Targets;

constexpr std::string_view integration_path = "restapis/{x}/resources/{x}/methods/{x}/integration";

// Whether an UpdateIntegration operation would store its value as the integration's role: an
// "add" or "replace" of a text whose path the patch reads as the member "credentials" itself.
bool sets_credentials(const services::apigateway::PatchOperation& operation) {
    const auto& op = operation.op;
    if (!operation.path || !operation.value || !operation.value->is_string() ||
        (op != "add" && op != "replace")) {
        return false;
    }
    try {
        const auto location = services::apigateway::patch::location(*operation.path);
        return location.member == "credentials" && location.key.empty();
    } catch (const AwsError&) {
        // The patch refuses the path and stores nothing.
        return false;
    }
}

// The roles an integration call hands the integration: PutIntegration's "credentials", and the
// values that UpdateIntegration's operations would store as "credentials", read from the patch
// operations as the service takes them. The route is read from the decoded segments the
// endpoint dispatches on.
std::vector<std::string> passed_roles(const AwsRequest& request,
                                      const std::vector<std::string>& decoded) {
    std::vector<std::string> roles;
    if (request.method != "PUT" && request.method != "PATCH") return roles;
    if (!paths::matches(paths::Segments(decoded.begin(), decoded.end()), integration_path)) {
        return roles;
    }
    const auto input = Input::of(request, true);
    if (request.method == "PUT") {
        if (auto role = input.text("credentials")) roles.push_back(std::move(*role));
        return roles;
    }
    const auto operations = patch_of(input.object());
    if (!operations) return roles;
    for (const auto& operation : *operations) {
        if (sets_credentials(operation)) {
            roles.push_back(operation.value->get<std::string>());
        }
    }
    return roles;
}

// "/" and the segments of `path` after its first `skipped` ones, as received, trailing "/"
// removed.
std::string path_after(std::string_view path, int skipped) {
    while (path.starts_with('/')) path.remove_prefix(1);
    for (; skipped > 0; --skipped) {
        const auto slash = path.find('/');
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    }
    while (path.ends_with('/')) path.remove_suffix(1);
    return "/" + std::string(path);
}

}  // namespace

std::optional<Targets> targets(const AwsRequest& request, const std::string&) {
    // The path as the endpoint dispatches it: its segments decoded, so that another spelling of
    // a path names the same resource; a path the endpoint refuses keeps its text.
    const auto decoded = segments(request.path);
    Targets out{routes::actions::target(
        "apigateway:" + request.method,
        models::apigateway::resource_arn(
            request.region.name(),
            decoded ? matching::joined(matching::views(*decoded)) : request.path))};
    if (decoded) {
        namespace acting = models::iam::acting;
        // PUT is PutIntegration, PATCH UpdateIntegration.
        const auto& passing =
            request.method == "PUT"
                ? acting::site("apigateway", "PutIntegration", acting::pass_role_action)
                : acting::site("apigateway", "UpdateIntegration", acting::pass_role_action);
        for (auto& role : passed_roles(request, *decoded)) {
            out.push_back(acting::target(passing, std::move(role)));
        }
    }
    return out;
}

std::optional<StageCall> stage_call(std::string_view path) {
    const auto parts = segments(path);
    if (!parts || parts->size() < 4 || (*parts)[0] != "restapis" ||
        (*parts)[3] != "_user_request_") {
        return std::nullopt;
    }
    return StageCall{(*parts)[1], (*parts)[2], path_after(path, 4)};
}

std::optional<std::string> host_api(std::string_view host) {
    static constexpr std::string_view suffix = ".execute-api.localhost";
    const auto name = models::request::ascii_lower(host.substr(0, host.find(':')));
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) return std::nullopt;
    auto api = name.substr(0, name.size() - suffix.size());
    const bool label = std::all_of(api.begin(), api.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
    if (!label) return std::nullopt;
    return api;
}

std::optional<StageCall> stage_call(const AwsRequest& request) {
    const auto host = request.header("host");
    const auto api = host ? host_api(*host) : std::nullopt;
    if (!api) return stage_call(request.path);
    const auto parts = segments(request.path);
    // No stage without a first segment ("/" is one empty segment).
    if (!parts || parts->front().empty()) return std::nullopt;
    return StageCall{*api, parts->front(), path_after(request.path, 1)};
}

std::optional<Targets> invoke_targets(const AwsRequest& request, const std::string& account) {
    const auto call = stage_call(request);
    if (!call) return std::nullopt;
    const auto decoded = matching::decoded_segments(call->path);
    return routes::actions::Targets{routes::actions::target(
        "execute-api:Invoke", services::apigateway::resource_policy::invoke_arn(
                                  {request.region.name(), account, call->api}, call->stage,
                                  request.method, matching::joined(matching::views(decoded))))};
}

}  // namespace quoravin::routes::apigateway::actions
