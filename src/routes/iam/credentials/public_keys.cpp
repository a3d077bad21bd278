// The SSH public key and signing certificate actions. Listings of SSH keys never carry the key
// text; every certificate element carries its body.
#include <nlohmann/json.hpp>

#include "routes/iam/credentials/credentials.hpp"
#include "services/iam/components.hpp"
#include "services/iam/credentials/component.hpp"

namespace quoravin::routes::iam::credentials::public_keys {

using nlohmann::json;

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

namespace {

Nodes get_ssh(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto user = params.required("UserName");
    const auto id = params.required("SSHPublicKeyId");
    const auto encoding = params.required("Encoding");
    return single(
        ssh_node("SSHPublicKey", iam.credentials().ssh_key_body(user, id, encoding), true));
}

Nodes upload_ssh(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto user = params.required("UserName");
    const auto body = params.required("SSHPublicKeyBody");
    return single(ssh_node("SSHPublicKey", iam.credentials().upload_ssh_key(user, body), true));
}

// ListSSHPublicKeys and ListSigningCertificates.
Nodes list(IamComponents& iam, std::string_view action, const QueryParams& params,
           const Caller& caller) {
    const auto user = target_user(params, caller.user);
    const bool ssh = action == "ListSSHPublicKeys";
    Nodes members;
    for (const auto& record :
         iam.credentials().credentials_for(user, ssh ? "ssh" : "certificate")) {
        members.push_back(ssh ? ssh_node("member", record, false) : cert_node("member", record));
    }
    return list_nodes(action, params, ssh ? "SSHPublicKeys" : "Certificates", std::move(members));
}

Nodes upload_certificate(IamComponents& iam, std::string_view, const QueryParams& params,
                         const Caller& caller) {
    const auto user = target_user(params, caller.user);
    const auto body = params.required("CertificateBody");
    return single(
        cert_node("Certificate", iam.credentials().upload_signing_certificate(user, body)));
}

constexpr auto table = models::operation_table::table<Operation>({
    {"DeleteSSHPublicKey", false, change_credential},
    {"DeleteSigningCertificate", false, change_credential},
    {"GetSSHPublicKey", true, get_ssh},
    {"ListSSHPublicKeys", true, list},
    {"ListSigningCertificates", true, list},
    {"UpdateSSHPublicKey", false, change_credential},
    {"UpdateSigningCertificate", false, change_credential},
    {"UploadSSHPublicKey", false, upload_ssh},
    {"UploadSigningCertificate", false, upload_certificate},
});

}  // namespace

std::span<const Operation> operations() { return table.rows(); }

}  // namespace quoravin::routes::iam::credentials::public_keys
