// The actions the IAM endpoint serves, grouped by the route module that owns them. The operation
// inventory of the registry is generated from this list (scripts/operation_inventory.py), and
// the dispatch is checked against it, so it changes with the route modules.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::routes::iam::operations {

inline constexpr std::string_view service = "iam";
inline constexpr std::array names{
    // account
    std::string_view("CreateAccountAlias"), std::string_view("DeleteAccountAlias"),
    std::string_view("GetAccountAuthorizationDetails"), std::string_view("GetAccountSummary"),
    std::string_view("ListAccountAliases"), std::string_view("SetSecurityTokenServicePreferences"),
    // MFA devices
    std::string_view("CreateVirtualMFADevice"), std::string_view("DeactivateMFADevice"),
    std::string_view("DeleteVirtualMFADevice"), std::string_view("EnableMFADevice"),
    std::string_view("GetMFADevice"), std::string_view("ListMFADeviceTags"),
    std::string_view("ListMFADevices"), std::string_view("ListVirtualMFADevices"),
    std::string_view("ResyncMFADevice"), std::string_view("TagMFADevice"),
    std::string_view("UntagMFADevice"),
    // server certificates
    std::string_view("DeleteServerCertificate"), std::string_view("GetServerCertificate"),
    std::string_view("ListServerCertificateTags"), std::string_view("ListServerCertificates"),
    std::string_view("TagServerCertificate"), std::string_view("UntagServerCertificate"),
    std::string_view("UpdateServerCertificate"), std::string_view("UploadServerCertificate"),
    // password change and activity reports
    std::string_view("ChangePassword"), std::string_view("GenerateCredentialReport"),
    std::string_view("GetCredentialReport"), std::string_view("GenerateServiceLastAccessedDetails"),
    std::string_view("GetServiceLastAccessedDetails"),
    std::string_view("GetServiceLastAccessedDetailsWithEntities"),
    // instance profiles
    std::string_view("AddRoleToInstanceProfile"), std::string_view("CreateInstanceProfile"),
    std::string_view("DeleteInstanceProfile"), std::string_view("GetInstanceProfile"),
    std::string_view("ListInstanceProfileTags"), std::string_view("ListInstanceProfiles"),
    std::string_view("RemoveRoleFromInstanceProfile"), std::string_view("TagInstanceProfile"),
    std::string_view("UntagInstanceProfile"),
    // credentials
    std::string_view("CreateAccessKey"), std::string_view("CreateLoginProfile"),
    std::string_view("CreateServiceSpecificCredential"), std::string_view("DeleteAccessKey"),
    std::string_view("DeleteAccountPasswordPolicy"), std::string_view("DeleteLoginProfile"),
    std::string_view("DeleteServiceSpecificCredential"), std::string_view("GetAccessKeyLastUsed"),
    std::string_view("GetAccountPasswordPolicy"), std::string_view("GetLoginProfile"),
    std::string_view("ListAccessKeys"), std::string_view("ListServiceSpecificCredentials"),
    std::string_view("ResetServiceSpecificCredential"), std::string_view("UpdateAccessKey"),
    std::string_view("UpdateAccountPasswordPolicy"), std::string_view("UpdateLoginProfile"),
    std::string_view("UpdateServiceSpecificCredential"),
    // SSH public keys and signing certificates
    std::string_view("DeleteSSHPublicKey"), std::string_view("DeleteSigningCertificate"),
    std::string_view("GetSSHPublicKey"), std::string_view("ListSSHPublicKeys"),
    std::string_view("ListSigningCertificates"), std::string_view("UpdateSSHPublicKey"),
    std::string_view("UpdateSigningCertificate"), std::string_view("UploadSSHPublicKey"),
    std::string_view("UploadSigningCertificate"),
    // federation providers
    std::string_view("AddClientIDToOpenIDConnectProvider"),
    std::string_view("CreateOpenIDConnectProvider"),
    std::string_view("DeleteOpenIDConnectProvider"), std::string_view("GetOpenIDConnectProvider"),
    std::string_view("ListOpenIDConnectProviders"),
    std::string_view("RemoveClientIDFromOpenIDConnectProvider"),
    std::string_view("UpdateOpenIDConnectProviderThumbprint"),
    std::string_view("CreateSAMLProvider"), std::string_view("DeleteSAMLProvider"),
    std::string_view("GetSAMLProvider"), std::string_view("ListSAMLProviders"),
    std::string_view("UpdateSAMLProvider"), std::string_view("ListOpenIDConnectProviderTags"),
    std::string_view("ListSAMLProviderTags"), std::string_view("TagOpenIDConnectProvider"),
    std::string_view("TagSAMLProvider"), std::string_view("UntagOpenIDConnectProvider"),
    std::string_view("UntagSAMLProvider"),
    // role updates, tags, boundaries, policy versions and service-linked roles
    std::string_view("CreatePolicyVersion"), std::string_view("CreateServiceLinkedRole"),
    std::string_view("DeletePolicyVersion"), std::string_view("DeleteRolePermissionsBoundary"),
    std::string_view("DeleteServiceLinkedRole"),
    std::string_view("GetServiceLinkedRoleDeletionStatus"),
    std::string_view("ListEntitiesForPolicy"), std::string_view("ListPolicyTags"),
    std::string_view("ListPolicyVersions"), std::string_view("ListRoleTags"),
    std::string_view("PutRolePermissionsBoundary"), std::string_view("SetDefaultPolicyVersion"),
    std::string_view("TagPolicy"), std::string_view("TagRole"), std::string_view("UntagPolicy"),
    std::string_view("UntagRole"), std::string_view("UpdateRole"),
    std::string_view("UpdateRoleDescription"),
    // users and groups
    std::string_view("CreateGroup"), std::string_view("CreateUser"),
    std::string_view("DeleteGroup"), std::string_view("DeleteUser"), std::string_view("GetUser"),
    std::string_view("ListGroups"), std::string_view("ListUsers"), std::string_view("UpdateGroup"),
    std::string_view("UpdateUser"), std::string_view("AddUserToGroup"),
    std::string_view("GetGroup"), std::string_view("ListGroupsForUser"),
    std::string_view("RemoveUserFromGroup"), std::string_view("AttachGroupPolicy"),
    std::string_view("AttachUserPolicy"), std::string_view("DeleteGroupPolicy"),
    std::string_view("DeleteUserPolicy"), std::string_view("DetachGroupPolicy"),
    std::string_view("DetachUserPolicy"), std::string_view("GetGroupPolicy"),
    std::string_view("GetUserPolicy"), std::string_view("ListAttachedGroupPolicies"),
    std::string_view("ListAttachedUserPolicies"), std::string_view("ListGroupPolicies"),
    std::string_view("ListUserPolicies"), std::string_view("PutGroupPolicy"),
    std::string_view("PutUserPolicy"), std::string_view("DeleteUserPermissionsBoundary"),
    std::string_view("ListUserTags"), std::string_view("PutUserPermissionsBoundary"),
    std::string_view("TagUser"), std::string_view("UntagUser"),
    // policy simulation
    std::string_view("GetContextKeysForCustomPolicy"),
    std::string_view("GetContextKeysForPrincipalPolicy"),
    std::string_view("ListPoliciesGrantingServiceAccess"), std::string_view("SimulateCustomPolicy"),
    std::string_view("SimulatePrincipalPolicy"),
    // standalone features: delegation requests, outbound federation, account properties
    std::string_view("AcceptDelegationRequest"), std::string_view("AcquireRole"),
    std::string_view("AssociateDelegationRequest"), std::string_view("CreateDelegationRequest"),
    std::string_view("DisableOrganizationsRootCredentialsManagement"),
    std::string_view("DisableOrganizationsRootSessions"),
    std::string_view("DisableOutboundWebIdentityFederation"),
    std::string_view("EnableOrganizationsRootCredentialsManagement"),
    std::string_view("EnableOrganizationsRootSessions"),
    std::string_view("EnableOutboundWebIdentityFederation"),
    std::string_view("GenerateOrganizationsAccessReport"), std::string_view("GetAccountProperties"),
    std::string_view("GetDelegationRequest"), std::string_view("GetHumanReadableSummary"),
    std::string_view("GetOrganizationsAccessReport"),
    std::string_view("GetOutboundWebIdentityFederationInfo"),
    std::string_view("GetRoleTemplateVersion"), std::string_view("ListDelegationRequests"),
    std::string_view("ListOrganizationsFeatures"), std::string_view("PutAccountProperties"),
    std::string_view("RejectDelegationRequest"), std::string_view("SendDelegationToken"),
    std::string_view("UpdateDelegationRequest"),
    // roles and managed policies
    std::string_view("AttachRolePolicy"), std::string_view("CreatePolicy"),
    std::string_view("CreateRole"), std::string_view("DeletePolicy"),
    std::string_view("DeleteRole"), std::string_view("DeleteRolePolicy"),
    std::string_view("DetachRolePolicy"), std::string_view("GetPolicy"),
    std::string_view("GetPolicyVersion"), std::string_view("GetRole"),
    std::string_view("GetRolePolicy"), std::string_view("ListAttachedRolePolicies"),
    std::string_view("ListInstanceProfilesForRole"), std::string_view("ListPolicies"),
    std::string_view("ListRolePolicies"), std::string_view("ListRoles"),
    std::string_view("PutRolePolicy"), std::string_view("UpdateAssumeRolePolicy")};
static_assert(names.size() == 180);

}  // namespace quoravin::routes::iam::operations
