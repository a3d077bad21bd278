/*
 * Turns an operation and its input into the pairs of action and resource to authorize. targets
 * sorts the operation into a family by name and reads the member that names the resource;
 * parameter or setting then makes an ARN of that text. A missing required member throws out of
 * targets. An empty list comes from a known operation that names nothing, std::nullopt from an
 * operation outside the families.
 */
#include "routes/ssm/actions.hpp"

#include <algorithm>
#include <array>

#include "models/utf8.hpp"

namespace quoravin::routes::ssm::actions {

using routes::actions::same;
using routes::actions::target;

namespace {

constexpr std::string_view ssm_prefix = "ssm";

// The size must match the names: a spare slot would hold an empty view, which listed would find
// for an empty operation.
constexpr std::array<std::string_view, 6> named_operations{
    "GetParameter",        "PutParameter",          "DeleteParameter",
    "GetParameterHistory", "LabelParameterVersion", "UnlabelParameterVersion"};
constexpr std::array<std::string_view, 3> setting_operations{
    "GetServiceSetting", "UpdateServiceSetting", "ResetServiceSetting"};
constexpr std::array<std::string_view, 3> tag_operations{
    "AddTagsToResource", "RemoveTagsFromResource", "ListTagsForResource"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view operation) {
    return std::find(names.begin(), names.end(), operation) != names.end();
}

std::string without_leading_slashes(std::string_view text) {
    while (text.starts_with('/')) text.remove_prefix(1);
    return std::string(text);
}

// An ARN is kept whatever its scope, while a plain id loses its leading slashes: "/ssm/x" ends in
// "servicesetting/ssm/x".
std::string setting(const Scope& scope, std::string_view id) {
    if (id.size() > 3 && id.starts_with("arn:")) return std::string(id);
    return scope.arn(ssm_prefix, "servicesetting/" + without_leading_slashes(id));
}

}  // namespace

std::string parameter(const Scope& scope, std::string_view text) {
    auto rest = models::utf8::trim_white_space(text);
    const auto own = scope.arn(ssm_prefix, "parameter/");
    if (rest.size() > 3 && rest.starts_with("arn:")) {
        // Returned before the selector is cut, so a foreign ARN keeps its ":1".
        if (!rest.starts_with(own)) return std::string(rest);
        rest.remove_prefix(own.size());
    }
    // The scope's own prefix has to be gone by now: in an ARN without a selector the last colon
    // would be the one before "parameter/". For " /app/db:3\t" the trimmed "/app/db:3" becomes
    // "/app/db", then "app/db" behind the prefix.
    if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        rest = rest.substr(0, colon);
    }
    return own + without_leading_slashes(rest);
}

std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input) {
    if (listed(named_operations, operation)) {
        return same(ssm_prefix, operation, parameter(scope, input.required("Name")));
    }
    if (operation == "GetParametersByPath") {
        return same(ssm_prefix, operation, parameter(scope, input.required("Path")));
    }
    if (operation == "GetParameters" || operation == "DeleteParameters") {
        Targets out;
        const auto& object = input.object();
        const auto names = object.find("Names");
        if (names == object.end() || !names->is_array()) return out;
        for (const auto& name : *names) {
            if (!name.is_string()) continue;
            out.push_back(target(std::string(ssm_prefix) + ":" + std::string(operation),
                                 parameter(scope, name.get_ref<const std::string&>())));
        }
        return out;
    }
    if (listed(setting_operations, operation)) {
        return same(ssm_prefix, operation, setting(scope, input.required("SettingId")));
    }
    if (listed(tag_operations, operation)) {
        const auto id = input.required("ResourceId");
        // An absent type counts as not "Parameter" and gives "*", but ResourceId is required first
        // in either case.
        const bool parameter_type =
            input.text("ResourceType") == std::optional<std::string>("Parameter");
        return same(ssm_prefix, operation,
                    parameter_type ? parameter(scope, id) : std::string("*"));
    }
    if (operation == "DescribeParameters") return same(ssm_prefix, operation, "*");
    return std::nullopt;
}

}  // namespace quoravin::routes::ssm::actions
