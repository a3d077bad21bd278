#include "routes/ses/actions.hpp"

#include "models/json/members.hpp"
#include "routes/ses/query_input.hpp"
#include "routes/ses/ses_endpoint.hpp"

namespace quoravin::routes::ses::actions {
namespace {

using nlohmann::json;

std::optional<std::string> named(const json& input, std::initializer_list<const char*> path) {
    const json* at = &input;
    for (const char* key : path) {
        at = models::json::member_of(*at, key);
        if (at == nullptr) return std::nullopt;
    }
    if (!at->is_string() || at->get_ref<const std::string&>().empty()) return std::nullopt;
    return at->get<std::string>();
}

// The resource path ("identity/<name>" …) the input names, when it names one.
std::optional<std::string> resource(std::string_view operation, const json& input) {
    // Suppressed addresses are no identities, though they come as "EmailAddress" too.
    if (operation.find("Suppressed") == std::string_view::npos) {
        for (const char* member : {"EmailIdentity", "Identity", "EmailAddress", "Domain"}) {
            if (auto name = named(input, {member})) return "identity/" + *name;
        }
    }
    if (auto name = named(input, {"ConfigurationSetName"})) return "configuration-set/" + *name;
    if (auto name = named(input, {"ConfigurationSet", "Name"})) {
        return "configuration-set/" + *name;
    }
    if (auto name = named(input, {"TemplateName"})) return "template/" + *name;
    if (auto name = named(input, {"Template", "TemplateName"})) return "template/" + *name;
    return std::nullopt;
}

}  // namespace

Targets targets(std::string_view operation, std::string_view region, std::string_view account,
                const json& input) {
    auto path = resource(operation, input);
    auto arn = path
                   ? "arn:aws:ses:" + std::string(region) + ":" + std::string(account) + ":" + *path
                   : std::string("*");
    return services::iam::actions::same("ses", operation, std::move(arn));
}

models::service::ActionRules rows() {
    return [](const AwsRequest& request, const std::string& account)
               -> std::optional<std::vector<models::endpoint::PermissionTarget>> {
        if (v2_request(request)) {
            auto decoded = v2_input(request);
            return targets(decoded.operation, request.region.name(), account, decoded.input);
        }
        auto decoded = query_input(query_pairs(request));
        if (!decoded.action) return std::nullopt;
        return targets(*decoded.action, request.region.name(), account, decoded.input);
    };
}

}  // namespace quoravin::routes::ses::actions
