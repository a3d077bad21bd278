#include "routes/ses/actions.hpp"

#include "models/base64.hpp"
#include "models/json/members.hpp"
#include "routes/ses/query_input.hpp"
#include "routes/ses/ses_endpoint.hpp"
#include "services/ses/mime.hpp"
#include "services/ses/ses.hpp"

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

bool sending_operation(std::string_view operation) {
    return operation == "SendEmail" || operation == "SendRawEmail" ||
           operation == "SendTemplatedEmail" || operation == "SendBulkTemplatedEmail" ||
           operation == "SendBulkEmail";
}

std::optional<std::string> sender_address(const json& input) {
    auto sender = named(input, {"Source"});
    if (!sender) sender = named(input, {"FromEmailAddress"});
    if (!sender) {
        auto data = named(input, {"RawMessage", "Data"});
        if (!data) data = named(input, {"Content", "Raw", "Data"});
        if (data) {
            if (auto raw = models::base64::decode(*data))
                sender = services::ses::mime::header(*raw, "From");
        }
    }
    if (!sender) return std::nullopt;
    try {
        return services::ses::mime::address(*sender);
    } catch (const AwsError&) {
        return std::nullopt;  // the send refuses it
    }
}

Targets targets(std::string_view operation, std::string_view region, std::string_view account,
                const json& input) {
    auto path = resource(operation, input);
    auto arn = path
                   ? "arn:aws:ses:" + std::string(region) + ":" + std::string(account) + ":" + *path
                   : std::string("*");
    return services::iam::actions::same("ses", operation, std::move(arn));
}

models::service::ActionRules rows(std::shared_ptr<services::ses::Ses> ses) {
    return [ses = std::move(ses)](const AwsRequest& request, const std::string& account)
               -> std::optional<std::vector<models::endpoint::PermissionTarget>> {
        auto decide = [&](std::string_view operation, json input) {
            if (ses && sending_operation(operation)) {
                if (auto sender = sender_address(input)) {
                    input["Identity"] = ses->authorizing_identity(request.region.name(), *sender);
                }
            }
            return targets(operation, request.region.name(), account, input);
        };
        if (v2_request(request)) {
            auto decoded = v2_input(request);
            return decide(decoded.operation, std::move(decoded.input));
        }
        auto decoded = query_input(query_pairs(request));
        if (!decoded.action) return std::nullopt;
        return decide(*decoded.action, std::move(decoded.input));
    };
}

}  // namespace quoravin::routes::ses::actions
