// The SSH public key and signing certificate actions. Listings of SSH keys never carry the key
// text; every certificate element carries its body.
#include <nlohmann/json.hpp>

#include "routes/iam/credentials/credentials.hpp"
#include "services/iam/components.hpp"
#include "services/iam/credentials/component.hpp"

namespace quoravin::routes::iam::credentials::public_keys {

namespace {

using nlohmann::json;

// UpdateSSHPublicKey, DeleteSSHPublicKey, UpdateSigningCertificate, DeleteSigningCertificate:
// the identifier is read before the user.
Nodes change(IamComponents& iam, std::string_view action, const QueryParams& params,
             const std::optional<std::string>& verified_user) {
    const bool ssh = action.ends_with("SSHPublicKey");
    const auto id = params.required(ssh ? "SSHPublicKeyId" : "CertificateId");
    const auto user = ssh ? params.required("UserName") : target_user(params, verified_user);
    const std::string_view kind = ssh ? "ssh" : "certificate";
    if (action.starts_with("Update")) {
        iam.credentials().update_credential(user, kind, id, params.required("Status"));
    } else {
        iam.credentials().delete_credential(user, kind, id);
    }
    return {};
}

}  // namespace

XmlNode ssh_node(std::string element, const json& record, bool detailed) {
    auto out = base(std::move(element), record, "SSHPublicKeyId", "UploadDate");
    if (detailed) {
        out.add_text("SSHPublicKeyBody", field(record, "body"));
        out.add_text("Fingerprint", field(record, "fingerprint"));
    }
    return out;
}

XmlNode cert_node(std::string element, const json& record) {
    auto out = base(std::move(element), record, "CertificateId", "UploadDate");
    out.add_text("CertificateBody", field(record, "body"));
    return out;
}

Outcome route(IamComponents& iam, std::string_view action, const QueryParams& params,
              const std::optional<std::string>& verified_user) {
    if (action == "GetSSHPublicKey") {
        const auto user = params.required("UserName");
        const auto id = params.required("SSHPublicKeyId");
        const auto encoding = params.required("Encoding");
        return single(ssh_node("SSHPublicKey", iam.credentials().ssh_key_body(user, id, encoding), true));
    }
    if (action == "UploadSSHPublicKey") {
        const auto user = params.required("UserName");
        const auto body = params.required("SSHPublicKeyBody");
        return single(ssh_node("SSHPublicKey", iam.credentials().upload_ssh_key(user, body), true));
    }
    if (action == "ListSSHPublicKeys" || action == "ListSigningCertificates") {
        const auto user = target_user(params, verified_user);
        const bool ssh = action == "ListSSHPublicKeys";
        Nodes members;
        for (const auto& record : iam.credentials().credentials_for(user, ssh ? "ssh" : "certificate")) {
            members.push_back(ssh ? ssh_node("member", record, false) : cert_node("member", record));
        }
        return list_nodes(action, params, ssh ? "SSHPublicKeys" : "Certificates",
                          std::move(members));
    }
    if (action == "UploadSigningCertificate") {
        const auto user = target_user(params, verified_user);
        const auto body = params.required("CertificateBody");
        return single(cert_node("Certificate", iam.credentials().upload_signing_certificate(user, body)));
    }
    for (const std::string_view name : {"UpdateSSHPublicKey", "DeleteSSHPublicKey",
                                        "UpdateSigningCertificate", "DeleteSigningCertificate"}) {
        if (action == name) return change(iam, action, params, verified_user);
    }
    return std::nullopt;
}

}  // namespace quoravin::routes::iam::credentials::public_keys
