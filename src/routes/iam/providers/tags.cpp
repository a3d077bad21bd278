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

template <const Kind& kind>
Nodes tag(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto arn = params.required(kind.arn_parameter);
    const auto given = parse_tags(params);
    if (given.empty()) throw AwsError::missing_parameter("Tags");
    iam.providers().tag_provider(kind.kind, arn, given);
    return Nodes{};
}

template <const Kind& kind>
Nodes untag(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto arn = params.required(kind.arn_parameter);
    iam.providers().untag_provider(kind.kind, arn, params.list("TagKeys"));
    return Nodes{};
}

template <const Kind& kind>
Nodes list(IamComponents& iam, std::string_view action, const QueryParams& params, const Caller&) {
    const auto record = provider(iam, kind.kind, params, kind.arn_parameter);
    return tag_list(action, params, services::iam::providers::stored_tags(record));
}

constexpr auto table = models::operation_table::table<Operation>({
    {"ListOpenIDConnectProviderTags", true, list<oidc_kind>},
    {"ListSAMLProviderTags", true, list<saml_kind>},
    {"TagOpenIDConnectProvider", false, tag<oidc_kind>},
    {"TagSAMLProvider", false, tag<saml_kind>},
    {"UntagOpenIDConnectProvider", false, untag<oidc_kind>},
    {"UntagSAMLProvider", false, untag<saml_kind>},
});

}  // namespace

std::span<const Operation> operations() { return table.rows(); }

}  // namespace quoravin::routes::iam::providers::tags
