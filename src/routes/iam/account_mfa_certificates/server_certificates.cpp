// The server certificate actions. Upload, update and tag call the directory's operations;
// get, delete, untag and the tag listing run one catalog read or transaction here. No reply
// carries the private key.
#include <nlohmann/json.hpp>

#include "routes/iam/account_mfa_certificates/account_mfa_certificates.hpp"
#include "routes/iam/credentials/credentials.hpp"
#include "routes/iam/principals/principals.hpp"
#include "services/iam/components.hpp"
#include "services/iam/mfa/mfa.hpp"
#include "services/iam/server_certificates/component.hpp"
#include "services/iam/server_certificates/server_certificates.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::routes::iam::account_mfa_certificates::server_certificates {

namespace {

using nlohmann::json;
namespace certs = services::iam::server_certificates;
using services::iam::catalog::IamState;

using principals::field;

std::string checked_name(const QueryParams& params) {
    auto name = params.required("ServerCertificateName");
    services::iam::validation::validate_name(name, 128);
    return name;
}

XmlNode certificate_node(const json& record) {
    XmlNode out("ServerCertificate");
    out.add_child(metadata("ServerCertificateMetadata", record));
    out.add_text("CertificateBody", field(record, "body"));
    out.add_child(tags_node(tags(record)));
    if (const auto chain = record.find("chain"); chain != record.end() && chain->is_string()) {
        out.add_text("CertificateChain", chain->get<std::string>());
    }
    return out;
}

Nodes upload(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto name = params.required("ServerCertificateName");
    const auto path = params.get("Path").value_or("/");
    const auto body = params.required("CertificateBody");
    const auto key = params.required("PrivateKey");
    const auto chain = params.get("CertificateChain");
    const auto tag_list = parse_tags(params);
    const auto record = iam.certificates().upload_server_certificate(name, path, body, key, chain, tag_list);
    Nodes out;
    out.push_back(metadata("ServerCertificateMetadata", record));
    out.push_back(tags_node(tags(record)));
    return out;
}

Nodes list(IamComponents& iam, std::string_view action, const QueryParams& params, const Caller&) {
    const auto prefix = params.get("PathPrefix").value_or("/");
    Nodes members;
    for (const auto& record : iam.certificates().server_certificates(prefix)) {
        members.push_back(metadata("member", record));
    }
    return list_nodes(action, params, "ServerCertificateMetadataList", std::move(members));
}

Nodes untag(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto name = params.required("ServerCertificateName");
    const auto keys = params.list("TagKeys");
    services::iam::validation::validate_name(name, 128);
    services::iam::mfa::validate_tag_keys(keys);
    iam.certificates().untag_server_certificate(name, keys);
    return {};
}

Nodes get(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto name = checked_name(params);
    return credentials::single(certificate_node(iam.certificates().server_certificate(name)));
}

Nodes tag(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto name = params.required("ServerCertificateName");
    iam.certificates().tag_server_certificate(name, parse_tags(params));
    return {};
}

Nodes update(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto name = params.required("ServerCertificateName");
    iam.certificates().update_server_certificate(name, params.get("NewServerCertificateName"),
                                                 params.get("NewPath"));
    return {};
}

Nodes remove(IamComponents& iam, std::string_view, const QueryParams& params, const Caller&) {
    const auto name = checked_name(params);
    iam.certificates().delete_server_certificate(name);
    return {};
}

Nodes list_tags(IamComponents& iam, std::string_view action, const QueryParams& params,
                const Caller&) {
    const auto name = checked_name(params);
    const auto record = iam.certificates().server_certificate(name);
    return tag_list(action, params, tags(record));
}

constexpr auto table = models::operation_table::table<Operation>({
    {"DeleteServerCertificate", false, remove},
    {"GetServerCertificate", true, get},
    {"ListServerCertificateTags", true, list_tags},
    {"ListServerCertificates", true, list},
    {"TagServerCertificate", false, tag},
    {"UntagServerCertificate", false, untag},
    {"UpdateServerCertificate", false, update},
    {"UploadServerCertificate", false, upload},
});

}  // namespace

XmlNode metadata(std::string name, const json& record) {
    return XmlNode(std::move(name))
        .text("Path", field(record, "path"))
        .text("ServerCertificateName", field(record, "name"))
        .text("ServerCertificateId", field(record, "id"))
        .text("Arn", field(record, "arn"))
        .text("UploadDate", field(record, "created"))
        .text("Expiration", field(record, "expiration"));
}

std::span<const Operation> operations() { return table.rows(); }

}  // namespace quoravin::routes::iam::account_mfa_certificates::server_certificates
