// The tag actions of OIDC and SAML providers.
#include "routes/iam/providers/providers.hpp"
#include "services/iam/components.hpp"
#include "services/iam/providers/component.hpp"
#include "services/iam/providers/providers.hpp"

namespace quoravin::routes::iam::providers::tags {

namespace {

struct Kind {
    std::string_view kind;
    std::string_view arn_parameter;
};

constexpr Kind oidc_kind{"oidc", "OpenIDConnectProviderArn"};
constexpr Kind saml_kind{"saml", "SAMLProviderArn"};

Nodes tag(IamComponents& iam, Kind kind, const QueryParams& params) {
    const auto arn = params.required(kind.arn_parameter);
    const auto given = parse_tags(params);
    if (given.empty()) throw AwsError::missing_parameter("Tags");
    iam.providers().tag_provider(kind.kind, arn, given);
    return Nodes{};
}

Nodes untag(IamComponents& iam, Kind kind, const QueryParams& params) {
    const auto arn = params.required(kind.arn_parameter);
    iam.providers().untag_provider(kind.kind, arn, params.list("TagKeys"));
    return Nodes{};
}

Nodes list(IamComponents& iam, std::string_view action, Kind kind, const QueryParams& params) {
    const auto arn = params.required(kind.arn_parameter);
    services::iam::providers::validate_arn(kind.kind, arn);
    const auto record = provider(iam, kind.kind, arn);
    Nodes items;
    for (const auto& held : services::iam::providers::stored_tags(record)) {
        items.push_back(XmlNode("member").text("Key", held.key).text("Value", held.value));
    }
    return list_nodes(action, params, "Tags", std::move(items));
}

}  // namespace

Outcome route(IamComponents& iam, std::string_view action, const QueryParams& params) {
    switch (action.size()) {
        case 15:
            if (action == "TagSAMLProvider") return tag(iam, saml_kind, params);
            break;
        case 17:
            if (action == "UntagSAMLProvider") return untag(iam, saml_kind, params);
            break;
        case 20:
            if (action == "ListSAMLProviderTags") return list(iam, action, saml_kind, params);
            break;
        case 24:
            if (action == "TagOpenIDConnectProvider") return tag(iam, oidc_kind, params);
            break;
        case 26:
            if (action == "UntagOpenIDConnectProvider") return untag(iam, oidc_kind, params);
            break;
        case 29:
            if (action == "ListOpenIDConnectProviderTags") {
                return list(iam, action, oidc_kind, params);
            }
            break;
        default:
            break;
    }
    return std::nullopt;
}

}  // namespace quoravin::routes::iam::providers::tags
