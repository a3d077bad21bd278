#include "routes/actions/action_map.hpp"

#include "models/aws/arn.hpp"
#include "models/error.hpp"
#include "models/request_parameters.hpp"
#include "models/service_descriptor.hpp"
#include "routes/actions/request_parameters.hpp"
#include "services/observability/registry/registry.hpp"

namespace quoravin::routes::actions {

using nlohmann::json;

std::string Scope::arn(std::string_view service, std::string_view resource) const {
    return models::aws::arn_of(service, region, account, resource);
}

std::string Scope::name_or_arn(std::string_view service, std::string_view resource_prefix,
                               std::string_view value) const {
    if (value.size() > 3 && value.starts_with("arn:")) return std::string(value);
    return arn(service, std::string(resource_prefix) + std::string(value));
}

Input Input::of(const AwsRequest& request, bool json_body) {
    json object = json::object();
    if (json_body) {
        // Bounded in nesting; anything that is not a JSON object reads as an empty input.
        const auto decoded = models::request::parameters_of(request);
        if (decoded->protocol() != models::request::Protocol::Json) {
            auto parsed = services::observability::registry::json_body(request.body);
            if (parsed.is_object()) object = std::move(parsed);
        } else if (decoded->json() && decoded->json()->is_object()) {
            return Input(decoded, *decoded->json());
        }
        return Input(std::move(object));
    }
    // The decoded pairs read where they are (request_params would copy them all).
    const auto decoded = models::request::parameters_of(request, models::request::Protocol::Query);
    for (const auto& [name, value] : decoded->pairs().pairs()) {
        if (!models::query::numbered_member(name) && !object.contains(name)) object[name] = value;
    }
    if (auto user = implied_user(request, decoded->pairs())) object["UserName"] = *user;
    Input out(std::move(object));
    out.parameters_ = true;
    return out;
}

std::optional<std::string> Input::text(std::string_view name) const {
    if (parameters_ && models::query::numbered_member(name)) {
        throw AwsError::internal("The authorization rules read the list item " + std::string(name) +
                                 " by its spelling");
    }
    auto found = object_->find(name);
    if (found == object_->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::string Input::required(std::string_view name) const {
    if (auto value = text(name)) return *value;
    throw AwsError::missing_parameter(std::string(name));
}

std::optional<std::string> operation(const AwsRequest& request, Naming naming) {
    if (naming == Naming::action) {
        if (auto header = request.header("x-amz-target")) {
            const auto dot = header->rfind('.');
            return dot == std::string::npos ? std::string(*header) : header->substr(dot + 1);
        }
    }
    if (naming == Naming::path) {
        auto found = services::observability::registry::path_operation(
            request.service.as_str(), request.method, request.path);
        if (!found) return std::nullopt;
        return found->name;
    }
    return models::request::parameters_of(request, models::request::Protocol::Query)
        ->pairs()
        .get("Action");
}

Target target(std::string action, std::string resource) {
    return Target{std::move(action), std::move(resource)};
}

Targets same(std::string_view prefix, std::string_view operation, std::string resource) {
    std::string action(prefix);
    action.append(":").append(operation);
    return {target(std::move(action), std::move(resource))};
}

void add_passed_role(Targets& out, const models::iam::acting::Site& site, const Input& input,
                     std::string_view member) {
    if (auto role = input.text(member)) {
        out.push_back(models::iam::acting::target(site, std::move(*role)));
    }
}

models::service::ActionRules rows(Rules rules, Naming naming) {
    return [rules = std::move(rules), naming](
               const AwsRequest& request, const std::string& account) -> std::optional<Targets> {
        auto name = operation(request, naming);
        if (!name) return std::nullopt;
        const bool json_body =
            naming == Naming::path ||
            (naming == Naming::action && request.header("x-amz-target").has_value());
        const auto input = Input::of(request, json_body);
        const Scope scope{request.region.name(), account};
        return rules(*name, scope, input, request);
    };
}

Mapping ActionMap::targets(const AwsRequest& request) const {
    // A service answers through its descriptor's rows; without them (Route 53 and CloudWatch
    // through their own permission functions, IAM through the directory's own rows) it is not
    // the map's.
    return targets(models::service::known().find(request.service.as_str()), request);
}

Mapping ActionMap::targets(const models::service::ServiceDescriptor* descriptor,
                           const AwsRequest& request) const {
    if (descriptor == nullptr || !descriptor->actions) return Mapping::not_handled();
    auto targets = descriptor->actions(request, account_);
    if (!targets) return Mapping::no_mapping();
    return Mapping::mapped(std::move(*targets));
}

}  // namespace quoravin::routes::actions
