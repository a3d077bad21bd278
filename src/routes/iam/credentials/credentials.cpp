#include "routes/iam/credentials/credentials.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "routes/iam/principals/principals.hpp"
#include "services/iam/authentication/activity_component.hpp"
#include "services/iam/components.hpp"
#include "services/iam/credentials/component.hpp"

namespace quoravin::routes::iam::credentials {

namespace {

using nlohmann::json;

Nodes list_keys(IamComponents& iam, std::string_view action, const QueryParams& params,
                const Caller& caller) {
    const auto user = target_user(params, caller.user);
    Nodes members;
    for (const auto& record : iam.credentials().credentials_for(user, "access")) {
        members.push_back(base("member", record, "AccessKeyId", "CreateDate"));
    }
    return list_nodes(action, params, "AccessKeyMetadata", std::move(members));
}

Nodes key_last_used(IamComponents& iam, std::string_view, const QueryParams& params,
                    const Caller&) {
    const auto found = iam.activity().key_last_use(params.required("AccessKeyId"));
    const auto& used = found["last_used"];
    XmlNode usage("AccessKeyLastUsed");
    usage.add_text("ServiceName", field(used, "ServiceName"));
    usage.add_text("Region", field(used, "Region"));
    if (used.is_object() && used.contains("LastUsedDate") && used["LastUsedDate"].is_string()) {
        usage.add_text("LastUsedDate", field(used, "LastUsedDate"));
    }
    Nodes out;
    out.push_back(XmlNode::leaf("UserName", field(found, "user_name")));
    out.push_back(std::move(usage));
    return out;
}

Nodes create_key(IamComponents& iam, std::string_view, const QueryParams& params,
                 const Caller& caller) {
    const auto user = target_user(params, caller.user);
    const auto created = iam.credentials().create_access_key(user);
    auto key = base("AccessKey", created, "AccessKeyId", "CreateDate");
    key.add_text("SecretAccessKey", field(created, "secret"));
    Nodes out;
    out.push_back(std::move(key));
    return out;
}

constexpr auto table = models::operation_table::table<Operation>({
    {"CreateAccessKey", false, create_key},
    {"DeleteAccessKey", false, change_credential},
    {"GetAccessKeyLastUsed", true, key_last_used},
    {"ListAccessKeys", true, list_keys},
    {"UpdateAccessKey", false, change_credential},
});

}  // namespace

std::string target_user(const QueryParams& params, const std::optional<std::string>& verified) {
    if (auto name = params.get("UserName")) return *name;
    if (verified) return *verified;
    throw AwsError("NoSuchEntity", "No verified IAM user is associated with the request", 404);
}

Nodes change_credential(IamComponents& iam, std::string_view action, const QueryParams& params,
                        const Caller& caller) {
    struct Changed {
        std::string_view action_suffix;
        std::string_view kind;
        const char* id_parameter;
        bool id_first;
        bool user_named;
    };
    static constexpr std::array<Changed, 4> kinds{{
        {"AccessKey", "access", "AccessKeyId", false, false},
        {"ServiceSpecificCredential", "service", "ServiceSpecificCredentialId", false, false},
        {"SSHPublicKey", "ssh", "SSHPublicKeyId", true, true},
        {"SigningCertificate", "certificate", "CertificateId", true, false},
    }};
    const auto& changed = *std::find_if(kinds.begin(), kinds.end(), [&](const Changed& k) {
        return action.ends_with(k.action_suffix);
    });
    std::string id;
    if (changed.id_first) id = params.required(changed.id_parameter);
    const auto user =
        changed.user_named ? params.required("UserName") : target_user(params, caller.user);
    if (!changed.id_first) id = params.required(changed.id_parameter);
    if (action.starts_with("Update")) {
        iam.credentials().update_credential(user, changed.kind, id, params.required("Status"));
    } else {
        iam.credentials().delete_credential(user, changed.kind, id);
    }
    return {};
}

std::string field(const json& record, std::string_view key) {
    return principals::field(record, key);
}

Nodes single(XmlNode node) {
    Nodes out;
    out.push_back(std::move(node));
    return out;
}

XmlNode base(std::string element, const json& record, std::string id_element,
             std::string date_element) {
    return XmlNode(std::move(element))
        .text("UserName", field(record, "user_name"))
        .text(std::move(id_element), field(record, "id"))
        .text("Status", field(record, "status"))
        .text(std::move(date_element), field(record, "created"));
}

std::span<const Operation> operations() { return table.rows(); }

}  // namespace quoravin::routes::iam::credentials
