#include "routes/iam/credentials/credentials.hpp"

#include <nlohmann/json.hpp>

#include "routes/iam/principals/principals.hpp"
#include "services/iam/authentication/activity_component.hpp"
#include "services/iam/components.hpp"
#include "services/iam/credentials/component.hpp"

namespace quoravin::routes::iam::credentials {

namespace {

using nlohmann::json;

Nodes access_keys(IamComponents& iam, std::string_view action, const QueryParams& params,
                  const std::optional<std::string>& verified_user) {
    if (action == "ListAccessKeys") {
        const auto user = target_user(params, verified_user);
        Nodes members;
        for (const auto& record : iam.credentials().credentials_for(user, "access")) {
            members.push_back(base("member", record, "AccessKeyId", "CreateDate"));
        }
        return list_nodes(action, params, "AccessKeyMetadata", std::move(members));
    }
    if (action == "GetAccessKeyLastUsed") {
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
    if (action == "CreateAccessKey") {
        const auto user = target_user(params, verified_user);
        const auto created = iam.credentials().create_access_key(user);
        auto key = base("AccessKey", created, "AccessKeyId", "CreateDate");
        key.add_text("SecretAccessKey", field(created, "secret"));
        Nodes out;
        out.push_back(std::move(key));
        return out;
    }
    if (action == "UpdateAccessKey") {
        const auto user = target_user(params, verified_user);
        const auto id = params.required("AccessKeyId");
        iam.credentials().update_credential(user, "access", id, params.required("Status"));
        return {};
    }
    // DeleteAccessKey
    const auto user = target_user(params, verified_user);
    iam.credentials().delete_credential(user, "access", params.required("AccessKeyId"));
    return {};
}

}  // namespace

std::string target_user(const QueryParams& params, const std::optional<std::string>& verified) {
    if (auto name = params.get("UserName")) return *name;
    if (verified) return *verified;
    throw AwsError("NoSuchEntity", "No verified IAM user is associated with the request", 404);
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

Outcome route_with_identity(IamComponents& iam, std::string_view action, const QueryParams& params,
                            const std::optional<std::string>& verified_user) {
    for (const std::string_view name : {"ListAccessKeys", "GetAccessKeyLastUsed", "CreateAccessKey",
                                        "UpdateAccessKey", "DeleteAccessKey"}) {
        if (action == name) return access_keys(iam, action, params, verified_user);
    }
    if (auto outcome = passwords::route(iam, action, params, verified_user)) return outcome;
    if (auto outcome = specific::route(iam, action, params, verified_user)) return outcome;
    return public_keys::route(iam, action, params, verified_user);
}

}  // namespace quoravin::routes::iam::credentials
