#include "routes/efs/descriptor.hpp"

#include "routes/actions/action_map.hpp"
#include "routes/efs/actions.hpp"
#include "services/observability/registry/path_rules.hpp"

namespace quoravin::routes::efs {

namespace {

namespace paths = services::observability::registry::paths;

constexpr std::string_view version = "2015-02-01";

}  // namespace

std::optional<models::audit::Operation> path_operation(std::string_view method,
                                                       std::string_view path) {
    auto rest = paths::below(paths::split(path), version);
    if (!rest) return std::nullopt;
    auto operation = paths::find(actions::path_rules, method, *rest);
    if (!operation) return std::nullopt;
    return models::audit::Operation{std::string(*operation), method == "GET", true};
}

std::optional<std::pair<std::string_view, std::string>> path_identifier(std::string_view path) {
    const auto segments = paths::split(path);
    for (std::string_view kind : {"file-systems", "tags", "create-tags", "delete-tags"}) {
        if (auto id = paths::after(segments, {version, kind})) {
            return std::pair{std::string_view("FileSystemId"), *id};
        }
    }
    return std::nullopt;
}

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    out.body_limit = body_limit;
    // IAM actions: its operations are named by method and path.
    out.actions = routes::actions::rows(actions::targets, routes::actions::Naming::path);
    out.observed_catalogs = {"efs"};
    out.classification.path_operation = path_operation;
    out.classification.path_identifier = path_identifier;
    out.classification.routed = true;
    out.classification.json_bodies = {std::string(name)};
    // The parameter that names its resources in the audit.
    out.classification.identifier_names = {"FileSystemId"};
    return out;
}

}  // namespace quoravin::routes::efs
