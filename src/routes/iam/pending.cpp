#include "routes/iam/pending.hpp"

#include <algorithm>
#include <span>
#include <string>

namespace quoravin::routes::iam::pending {

namespace {

using Names = std::span<const std::string_view>;

constexpr std::string_view account[] = {
    "CreateAccountAlias", "DeleteAccountAlias", "GetAccountAuthorizationDetails",
    "GetAccountSummary",  "ListAccountAliases", "SetSecurityTokenServicePreferences"};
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
constexpr std::string_view instance_profiles[] = {
    "AddRoleToInstanceProfile",      "CreateInstanceProfile",
    "DeleteInstanceProfile",         "GetInstanceProfile",
    "ListInstanceProfileTags",       "ListInstanceProfiles",
    "RemoveRoleFromInstanceProfile", "TagInstanceProfile",
    "UntagInstanceProfile"};
constexpr std::string_view public_keys[] = {
    "DeleteSSHPublicKey",       "DeleteSigningCertificate", "GetSSHPublicKey",
    "ListSSHPublicKeys",        "ListSigningCertificates",  "UpdateSSHPublicKey",
    "UpdateSigningCertificate", "UploadSSHPublicKey",       "UploadSigningCertificate"};
constexpr std::string_view role_extensions[] = {"CreateServiceLinkedRole",
                                                "DeleteServiceLinkedRole",
                                                "GetServiceLinkedRoleDeletionStatus",
                                                "ListPolicyTags",
                                                "ListRoleTags",
                                                "TagPolicy",
                                                "TagRole",
                                                "UntagPolicy",
                                                "UntagRole"};
constexpr std::string_view simulation[] = {
    "GetContextKeysForCustomPolicy", "GetContextKeysForPrincipalPolicy",
    "ListPoliciesGrantingServiceAccess", "SimulateCustomPolicy", "SimulatePrincipalPolicy"};
constexpr std::string_view standalone[] = {"AcceptDelegationRequest",
                                           "AcquireRole",
                                           "AssociateDelegationRequest",
                                           "CreateDelegationRequest",
                                           "DisableOrganizationsRootCredentialsManagement",
                                           "DisableOrganizationsRootSessions",
                                           "DisableOutboundWebIdentityFederation",
                                           "EnableOrganizationsRootCredentialsManagement",
                                           "EnableOrganizationsRootSessions",
                                           "EnableOutboundWebIdentityFederation",
                                           "GenerateOrganizationsAccessReport",
                                           "GetAccountProperties",
                                           "GetDelegationRequest",
                                           "GetHumanReadableSummary",
                                           "GetOrganizationsAccessReport",
                                           "GetOutboundWebIdentityFederationInfo",
                                           "GetRoleTemplateVersion",
                                           "ListDelegationRequests",
                                           "ListOrganizationsFeatures",
                                           "PutAccountProperties",
                                           "RejectDelegationRequest",
                                           "SendDelegationToken",
                                           "UpdateDelegationRequest"};
constexpr std::string_view roles_and_policies[] = {"ListInstanceProfilesForRole"};

struct Table {
    const char* label;
    Names names;
};

Table table(Area area) {
    switch (area) {
        case Area::Account:
            return {"account", account};
        case Area::MfaDevices:
            return {"MFA device", mfa};
        case Area::ServerCertificates:
            return {"server certificate", server_certificates};
        case Area::Reports:
            return {"password change and activity report", reports};
        case Area::InstanceProfiles:
            return {"instance profile", instance_profiles};
        case Area::PublicKeys:
            return {"SSH public key and signing certificate", public_keys};
        case Area::RoleExtensions:
            return {"role and policy extension", role_extensions};
        case Area::Simulation:
            return {"policy simulation", simulation};
        case Area::Standalone:
            return {"delegation and account feature", standalone};
        case Area::RolesAndPolicies:
            return {"role and managed policy", roles_and_policies};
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
