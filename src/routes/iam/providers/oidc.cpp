// The OIDC provider actions.
#include "routes/iam/providers/providers.hpp"
#include "services/iam/components.hpp"
#include "services/iam/providers/component.hpp"
#include "services/iam/providers/providers.hpp"

namespace quoravin::routes::iam::providers::oidc {

namespace {

constexpr std::string_view arn_parameter = "OpenIDConnectProviderArn";

Nodes get(IamComponents& iam, const QueryParams& params) {
    const auto arn = params.required(arn_parameter);
    services::iam::providers::validate_arn("oidc", arn);
    const auto record = provider(iam, "oidc", arn);
    return Nodes{XmlNode::leaf("Url", text(record, "url")),
                 XmlNode::leaf("CreateDate", text(record, "created")),
                 scalar_list("ClientIDList", record.value("clients", nlohmann::json())),
                 scalar_list("ThumbprintList", record.value("thumbprints", nlohmann::json())),
                 tags_node(services::iam::providers::stored_tags(record))};
}

Nodes list(IamComponents& iam) {
    Nodes members;
    for (const auto& record : providers_of(iam, "oidc")) {
        members.push_back(XmlNode("member").text("Arn", text(record, "arn")));
    }
    return Nodes{XmlNode::list("OpenIDConnectProviderList", "member", std::move(members))};
}

Nodes create(IamComponents& iam, const QueryParams& params) {
    const auto url = params.required("Url");
    const auto clients = params.list("ClientIDList");
    const auto thumbprints = params.list("ThumbprintList");
    const auto tags = parse_tags(params);
    const auto record = iam.providers().create_oidc(url, clients, thumbprints, tags);
    return Nodes{XmlNode::leaf("OpenIDConnectProviderArn", text(record, "arn")),
                 tags_node(services::iam::providers::stored_tags(record))};
}

}  // namespace

Outcome route(IamComponents& iam, std::string_view action, const QueryParams& params) {
    switch (action.size()) {
        case 24:
            if (action == "GetOpenIDConnectProvider") return get(iam, params);
            break;
        case 26:
            if (action == "ListOpenIDConnectProviders") return list(iam);
            break;
        case 27:
            if (action == "CreateOpenIDConnectProvider") return create(iam, params);
            if (action == "DeleteOpenIDConnectProvider") {
                iam.providers().delete_provider("oidc", params.required(arn_parameter));
                return Nodes{};
            }
            break;
        case 34:
            if (action == "AddClientIDToOpenIDConnectProvider") {
                const auto arn = params.required(arn_parameter);
                iam.providers().oidc_add_client(arn, params.required("ClientID"));
                return Nodes{};
            }
            break;
        case 37:
            if (action == "UpdateOpenIDConnectProviderThumbprint") {
                const auto arn = params.required(arn_parameter);
                iam.providers().oidc_thumbprints(arn, params.list("ThumbprintList"));
                return Nodes{};
            }
            break;
        case 39:
            if (action == "RemoveClientIDFromOpenIDConnectProvider") {
                const auto arn = params.required(arn_parameter);
                iam.providers().oidc_remove_client(arn, params.required("ClientID"));
                return Nodes{};
            }
            break;
        default:
            break;
    }
    return std::nullopt;
}

}  // namespace quoravin::routes::iam::providers::oidc
