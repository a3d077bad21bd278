// The OIDC provider actions.
#include "routes/iam/providers/providers.hpp"
#include "services/iam/components.hpp"
#include "services/iam/providers/component.hpp"
#include "services/iam/providers/providers.hpp"

namespace quoravin::routes::iam::providers::oidc {

namespace {

constexpr std::string_view arn_parameter = "OpenIDConnectProviderArn";

Nodes get(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto record = provider(iam, "oidc", params, arn_parameter);
    return Nodes{XmlNode::leaf("Url", text(record, "url")),
                 XmlNode::leaf("CreateDate", text(record, "created")),
                 scalar_list("ClientIDList", record.value("clients", nlohmann::json())),
                 scalar_list("ThumbprintList", record.value("thumbprints", nlohmann::json())),
                 tags_node(services::iam::providers::stored_tags(record))};
}

Nodes list(IamComponents& iam, std::string_view, const QueryParams&, const Caller&) {
    Nodes members;
    for (const auto& record : providers_of(iam, "oidc")) {
        members.push_back(XmlNode("member").text("Arn", text(record, "arn")));
    }
    return Nodes{XmlNode::list("OpenIDConnectProviderList", "member", std::move(members))};
}

Nodes create(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto url = params.required("Url");
    const auto clients = params.list("ClientIDList");
    const auto thumbprints = params.list("ThumbprintList");
    const auto tags = parse_tags(params);
    const auto record = iam.providers().create_oidc(url, clients, thumbprints, tags);
    return Nodes{XmlNode::leaf("OpenIDConnectProviderArn", text(record, "arn")),
                 tags_node(services::iam::providers::stored_tags(record))};
}

Nodes remove(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    iam.providers().delete_provider("oidc", params.required(arn_parameter));
    return {};
}

Nodes add_client(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto arn = params.required(arn_parameter);
    iam.providers().oidc_add_client(arn, params.required("ClientID"));
    return {};
}

Nodes update_thumbprints(IamComponents& iam, std::string_view, const QueryParams& params,
                         const Caller&) {
    const auto arn = params.required(arn_parameter);
    iam.providers().oidc_thumbprints(arn, params.list("ThumbprintList"));
    return {};
}

Nodes remove_client(IamComponents& iam, std::string_view, const QueryParams& params,
                    const Caller&) {
    const auto arn = params.required(arn_parameter);
    iam.providers().oidc_remove_client(arn, params.required("ClientID"));
    return {};
}

constexpr auto table = models::operation_table::table<Operation>({
    {"AddClientIDToOpenIDConnectProvider", false, add_client},
    {"CreateOpenIDConnectProvider", false, create},
    {"DeleteOpenIDConnectProvider", false, remove},
    {"GetOpenIDConnectProvider", true, get},
    {"ListOpenIDConnectProviders", true, list},
    {"RemoveClientIDFromOpenIDConnectProvider", false, remove_client},
    {"UpdateOpenIDConnectProviderThumbprint", false, update_thumbprints},
});

}  // namespace

std::span<const Operation> operations() { return table.rows(); }

}  // namespace quoravin::routes::iam::providers::oidc
