// The service-specific credential actions. Only the create and reset replies carry the
// password (or API-key secret); listings come without it.
#include <nlohmann/json.hpp>

#include "routes/iam/credentials/credentials.hpp"
#include "services/iam/components.hpp"
#include "services/iam/credentials/component.hpp"

namespace quoravin::routes::iam::credentials::specific {

namespace {

using nlohmann::json;

bool api_key_service(std::string_view service) {
    return service == "bedrock.amazonaws.com" || service == "logs.amazonaws.com";
}

}  // namespace

XmlNode node(std::string element, const json& record) {
    auto out = base(std::move(element), record, "ServiceSpecificCredentialId", "CreateDate");
    const auto service = field(record, "service");
    out.add_text("ServiceName", service);
    const bool api_key = api_key_service(service);
    out.add_text(api_key ? "ServiceCredentialAlias" : "ServiceUserName",
                 field(record, "service_user"));
    if (const auto secret = record.find("secret"); secret != record.end() && secret->is_string()) {
        out.add_text(api_key ? "ServiceCredentialSecret" : "ServicePassword",
                     secret->get<std::string>());
    }
    if (const auto until = record.find("expiration"); until != record.end() && until->is_string()) {
        out.add_text("ExpirationDate", until->get<std::string>());
    }
    return out;
}

namespace {

Nodes list(IamComponents& iam, std::string_view, const QueryParams& params, const Caller& caller) {
    const auto user = target_user(params, caller.user);
    const auto records = iam.credentials().credentials_for(user, "service");
    const auto wanted = params.get("ServiceName");
    Nodes members;
    for (const auto& record : records) {
        if (wanted && field(record, "service") != *wanted) continue;
        members.push_back(node("member", record));
    }
    return single(XmlNode::list("ServiceSpecificCredentials", "member", std::move(members)));
}

Nodes create(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto user = params.required("UserName");
    const auto service = params.required("ServiceName");
    const auto age = params.integer("CredentialAgeDays");
    return single(node("ServiceSpecificCredential",
                       iam.credentials().create_service_credential(user, service, age)));
}

Nodes reset(IamComponents& iam, std::string_view, const QueryParams& params, const Caller& caller) {
    const auto user = target_user(params, caller.user);
    const auto id = params.required("ServiceSpecificCredentialId");
    return single(
        node("ServiceSpecificCredential", iam.credentials().reset_service_credential(user, id)));
}

constexpr auto table = models::operation_table::table<Operation>({
    {"CreateServiceSpecificCredential", false, create},
    {"DeleteServiceSpecificCredential", false, change_credential},
    {"ListServiceSpecificCredentials", true, list},
    {"ResetServiceSpecificCredential", false, reset},
    {"UpdateServiceSpecificCredential", false, change_credential},
});

}  // namespace

std::span<const Operation> operations() { return table.rows(); }

}  // namespace quoravin::routes::iam::credentials::specific
