// The SAML provider actions.
#include "routes/iam/providers/providers.hpp"
#include "services/iam/components.hpp"
#include "services/iam/providers/component.hpp"
#include "services/iam/providers/providers.hpp"

namespace quoravin::routes::iam::providers::saml {

namespace {

constexpr std::string_view arn_parameter = "SAMLProviderArn";

// Assertion encryption and provider private keys are not modelled.
void refuse_encryption_options(const QueryParams& params) {
    for (const auto name : {"AddPrivateKey", "RemovePrivateKey", "AssertionEncryptionMode"}) {
        if (params.get(name)) {
            throw AwsError("InvalidInput",
                           "SAML assertion encryption and private-key management are unsupported",
                           400);
        }
    }
}

Nodes get(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto record = provider(iam, "saml", params, arn_parameter);
    Nodes nodes{XmlNode::leaf("SAMLMetadataDocument", text(record, "metadata")),
                XmlNode::leaf("CreateDate", text(record, "created")),
                XmlNode::leaf("SAMLProviderUUID", text(record, "uuid")),
                XmlNode::leaf("AssertionEncryptionMode", "Allowed"),
                tags_node(services::iam::providers::stored_tags(record))};
    const auto valid_until = record.find("valid_until");
    if (valid_until != record.end() && valid_until->is_string()) {
        nodes.push_back(XmlNode::leaf("ValidUntil", valid_until->get<std::string>()));
    }
    return nodes;
}

Nodes list(IamComponents& iam, std::string_view, const QueryParams&, const Caller&) {
    Nodes members;
    for (const auto& record : providers_of(iam, "saml")) {
        XmlNode member("member");
        member.add_text("Arn", text(record, "arn"));
        member.add_text("CreateDate", text(record, "created"));
        const auto valid_until = record.find("valid_until");
        if (valid_until != record.end() && valid_until->is_string()) {
            member.add_text("ValidUntil", valid_until->get<std::string>());
        }
        members.push_back(std::move(member));
    }
    return Nodes{XmlNode::list("SAMLProviderList", "member", std::move(members))};
}

Nodes create(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    refuse_encryption_options(params);
    const auto name = params.required("Name");
    const auto document = params.required("SAMLMetadataDocument");
    const auto tags = parse_tags(params);
    const auto record = iam.providers().create_saml(name, document, tags);
    return Nodes{XmlNode::leaf("SAMLProviderArn", text(record, "arn")),
                 tags_node(services::iam::providers::stored_tags(record))};
}

Nodes update(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    refuse_encryption_options(params);
    const auto arn = params.required(arn_parameter);
    iam.providers().update_saml(arn, params.required("SAMLMetadataDocument"));
    return Nodes{XmlNode::leaf("SAMLProviderArn", arn)};
}

Nodes remove(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    iam.providers().delete_provider("saml", params.required(arn_parameter));
    return {};
}

constexpr auto table = models::operation_table::table<Operation>({
    {"CreateSAMLProvider", false, create},
    {"DeleteSAMLProvider", false, remove},
    {"GetSAMLProvider", true, get},
    {"ListSAMLProviders", true, list},
    {"UpdateSAMLProvider", false, update},
});

}  // namespace

std::span<const Operation> operations() { return table.rows(); }

}  // namespace quoravin::routes::iam::providers::saml
