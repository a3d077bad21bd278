#include "routes/iam/pending.hpp"

#include <algorithm>
#include <span>
#include <string>

namespace quoravin::routes::iam::pending {

namespace {

using Names = std::span<const std::string_view>;

constexpr std::string_view mfa[] = {
    "CreateVirtualMFADevice", "DeactivateMFADevice",   "DeleteVirtualMFADevice",
    "EnableMFADevice",        "GetMFADevice",          "ListMFADeviceTags",
    "ListMFADevices",         "ListVirtualMFADevices", "ResyncMFADevice",
    "TagMFADevice",           "UntagMFADevice"};
constexpr std::string_view server_certificates[] = {
    "DeleteServerCertificate", "GetServerCertificate",   "ListServerCertificateTags",
    "ListServerCertificates",  "TagServerCertificate",   "UntagServerCertificate",
    "UpdateServerCertificate", "UploadServerCertificate"};
constexpr std::string_view reports[] = {"GenerateCredentialReport",
                                        "GetCredentialReport",
                                        "GenerateServiceLastAccessedDetails",
                                        "GetServiceLastAccessedDetails",
                                        "GetServiceLastAccessedDetailsWithEntities"};
constexpr std::string_view public_keys[] = {
    "DeleteSSHPublicKey",       "DeleteSigningCertificate", "GetSSHPublicKey",
    "ListSSHPublicKeys",        "ListSigningCertificates",  "UpdateSSHPublicKey",
    "UpdateSigningCertificate", "UploadSSHPublicKey",       "UploadSigningCertificate"};

struct Table {
    const char* label;
    Names names;
};

Table table(Area area) {
    switch (area) {
        case Area::MfaDevices:
            return {"MFA device", mfa};
        case Area::ServerCertificates:
            return {"server certificate", server_certificates};
        case Area::Reports:
            return {"password change and activity report", reports};
        case Area::PublicKeys:
            return {"SSH public key and signing certificate", public_keys};
    }
    return {"unknown", {}};
}

}  // namespace

Outcome route(Area area, std::string_view action) {
    const auto [label, names] = table(area);
    if (std::find(names.begin(), names.end(), action) == names.end()) return std::nullopt;
    throw AwsError("NotImplemented",
                   "IAM " + std::string(label) + " actions are not implemented yet", 501);
}

}  // namespace quoravin::routes::iam::pending
