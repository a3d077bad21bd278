// IAM's own rows, beside the directory they read: the other services bring theirs through their
// descriptors (routes/<service>/actions); a request of a service without rows (S3 Control, S3
// Vectors, RDS until their request layers bring them) is not covered (unmapped).
#include <algorithm>
#include <array>
#include <functional>

#include "models/iam/acting.hpp"
#include "models/iam/arns.hpp"
#include "models/url/url.hpp"
#include "services/iam/authentication/authorization.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/credentials/component.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/identity.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/principals/principals.hpp"

namespace quoravin::services::iam::authentication::authorization {

namespace {

using nlohmann::json;
using models::endpoint::PermissionTarget;

// The IAM actions the table maps, in byte order.
constexpr std::array<std::string_view, 180> iam_actions = {
    "AcceptDelegationRequest",
    "AcquireRole",
    "AddClientIDToOpenIDConnectProvider",
    "AddRoleToInstanceProfile",
    "AddUserToGroup",
    "AssociateDelegationRequest",
    "AttachGroupPolicy",
    "AttachRolePolicy",
    "AttachUserPolicy",
    "ChangePassword",
    "CreateAccessKey",
    "CreateAccountAlias",
    "CreateDelegationRequest",
    "CreateGroup",
    "CreateInstanceProfile",
    "CreateLoginProfile",
    "CreateOpenIDConnectProvider",
    "CreatePolicy",
    "CreatePolicyVersion",
    "CreateRole",
    "CreateSAMLProvider",
    "CreateServiceLinkedRole",
    "CreateServiceSpecificCredential",
    "CreateUser",
    "CreateVirtualMFADevice",
    "DeactivateMFADevice",
    "DeleteAccessKey",
    "DeleteAccountAlias",
    "DeleteAccountPasswordPolicy",
    "DeleteGroup",
    "DeleteGroupPolicy",
    "DeleteInstanceProfile",
    "DeleteLoginProfile",
    "DeleteOpenIDConnectProvider",
    "DeletePolicy",
    "DeletePolicyVersion",
    "DeleteRole",
    "DeleteRolePermissionsBoundary",
    "DeleteRolePolicy",
    "DeleteSAMLProvider",
    "DeleteSSHPublicKey",
    "DeleteServerCertificate",
    "DeleteServiceLinkedRole",
    "DeleteServiceSpecificCredential",
    "DeleteSigningCertificate",
    "DeleteUser",
    "DeleteUserPermissionsBoundary",
    "DeleteUserPolicy",
    "DeleteVirtualMFADevice",
    "DetachGroupPolicy",
    "DetachRolePolicy",
    "DetachUserPolicy",
    "DisableOrganizationsRootCredentialsManagement",
    "DisableOrganizationsRootSessions",
    "DisableOutboundWebIdentityFederation",
    "EnableMFADevice",
    "EnableOrganizationsRootCredentialsManagement",
    "EnableOrganizationsRootSessions",
    "EnableOutboundWebIdentityFederation",
    "GenerateCredentialReport",
    "GenerateOrganizationsAccessReport",
    "GenerateServiceLastAccessedDetails",
    "GetAccessKeyLastUsed",
    "GetAccountAuthorizationDetails",
    "GetAccountPasswordPolicy",
    "GetAccountProperties",
    "GetAccountSummary",
    "GetContextKeysForCustomPolicy",
    "GetContextKeysForPrincipalPolicy",
    "GetCredentialReport",
    "GetDelegationRequest",
    "GetGroup",
    "GetGroupPolicy",
    "GetHumanReadableSummary",
    "GetInstanceProfile",
    "GetLoginProfile",
    "GetMFADevice",
    "GetOpenIDConnectProvider",
    "GetOrganizationsAccessReport",
    "GetOutboundWebIdentityFederationInfo",
    "GetPolicy",
    "GetPolicyVersion",
    "GetRole",
    "GetRolePolicy",
    "GetRoleTemplateVersion",
    "GetSAMLProvider",
    "GetSSHPublicKey",
    "GetServerCertificate",
    "GetServiceLastAccessedDetails",
    "GetServiceLastAccessedDetailsWithEntities",
    "GetServiceLinkedRoleDeletionStatus",
    "GetUser",
    "GetUserPolicy",
    "ListAccessKeys",
    "ListAccountAliases",
    "ListAttachedGroupPolicies",
    "ListAttachedRolePolicies",
    "ListAttachedUserPolicies",
    "ListDelegationRequests",
    "ListEntitiesForPolicy",
    "ListGroupPolicies",
    "ListGroups",
    "ListGroupsForUser",
    "ListInstanceProfileTags",
    "ListInstanceProfiles",
    "ListInstanceProfilesForRole",
    "ListMFADeviceTags",
    "ListMFADevices",
    "ListOpenIDConnectProviderTags",
    "ListOpenIDConnectProviders",
    "ListOrganizationsFeatures",
    "ListPolicies",
    "ListPoliciesGrantingServiceAccess",
    "ListPolicyTags",
    "ListPolicyVersions",
    "ListRolePolicies",
    "ListRoleTags",
    "ListRoles",
    "ListSAMLProviderTags",
    "ListSAMLProviders",
    "ListSSHPublicKeys",
    "ListServerCertificateTags",
    "ListServerCertificates",
    "ListServiceSpecificCredentials",
    "ListSigningCertificates",
    "ListUserPolicies",
    "ListUserTags",
    "ListUsers",
    "ListVirtualMFADevices",
    "PutAccountProperties",
    "PutGroupPolicy",
    "PutRolePermissionsBoundary",
    "PutRolePolicy",
    "PutUserPermissionsBoundary",
    "PutUserPolicy",
    "RejectDelegationRequest",
    "RemoveClientIDFromOpenIDConnectProvider",
    "RemoveRoleFromInstanceProfile",
    "RemoveUserFromGroup",
    "ResetServiceSpecificCredential",
    "ResyncMFADevice",
    "SendDelegationToken",
    "SetDefaultPolicyVersion",
    "SetSecurityTokenServicePreferences",
    "SimulateCustomPolicy",
    "SimulatePrincipalPolicy",
    "TagInstanceProfile",
    "TagMFADevice",
    "TagOpenIDConnectProvider",
    "TagPolicy",
    "TagRole",
    "TagSAMLProvider",
    "TagServerCertificate",
    "TagUser",
    "UntagInstanceProfile",
    "UntagMFADevice",
    "UntagOpenIDConnectProvider",
    "UntagPolicy",
    "UntagRole",
    "UntagSAMLProvider",
    "UntagServerCertificate",
    "UntagUser",
    "UpdateAccessKey",
    "UpdateAccountPasswordPolicy",
    "UpdateAssumeRolePolicy",
    "UpdateDelegationRequest",
    "UpdateGroup",
    "UpdateLoginProfile",
    "UpdateOpenIDConnectProviderThumbprint",
    "UpdateRole",
    "UpdateRoleDescription",
    "UpdateSAMLProvider",
    "UpdateSSHPublicKey",
    "UpdateServerCertificate",
    "UpdateServiceSpecificCredential",
    "UpdateSigningCertificate",
    "UpdateUser",
    "UploadSSHPublicKey",
    "UploadServerCertificate",
    "UploadSigningCertificate"};

// Actions whose resource, when the request names none, is the caller itself.
constexpr std::array<std::string_view, 25> self_service = {"GetUser",
                                                           "ChangePassword",
                                                           "ListAccessKeys",
                                                           "CreateAccessKey",
                                                           "UpdateAccessKey",
                                                           "DeleteAccessKey",
                                                           "ListMFADevices",
                                                           "GetLoginProfile",
                                                           "CreateLoginProfile",
                                                           "UpdateLoginProfile",
                                                           "DeleteLoginProfile",
                                                           "GetSSHPublicKey",
                                                           "ListSSHPublicKeys",
                                                           "UploadSSHPublicKey",
                                                           "UpdateSSHPublicKey",
                                                           "DeleteSSHPublicKey",
                                                           "ListSigningCertificates",
                                                           "UploadSigningCertificate",
                                                           "UpdateSigningCertificate",
                                                           "DeleteSigningCertificate",
                                                           "ListServiceSpecificCredentials",
                                                           "CreateServiceSpecificCredential",
                                                           "UpdateServiceSpecificCredential",
                                                           "ResetServiceSpecificCredential",
                                                           "DeleteServiceSpecificCredential"};

// Takes a table of any length and scans it from the front, so a lookup does not depend on the
// tables being sorted. Names match whole and by case: `ListUser` is not found although `ListUsers`
// is there.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Reads a stored record without ever failing on its shape: a record that is no object, an absent
// member and a member that is not text all give the empty string, which callers test for.
std::string text_member(const json& record, const char* name) {
    if (!record.is_object()) return {};
    auto found = record.find(name);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The ARN of kind, path and name, when the named entity's own ARN cannot be read.
std::string fallback_arn(const std::string& account, std::string_view kind, const std::string& path,
                         const std::string& name) {
    // The path brings its own slashes: kind `user`, path `/team/` and name `ghost` give
    // `user/team/ghost` after the account.
    return models::iam::entity_arn(account, kind, path, name);
}

// The ARN of the entity named by one request parameter; empty when it cannot be read.
std::string entity_arn(const IamComponents& iam, std::string_view kind, const std::string& name) {
    // An `AwsError` from any lookup below, such as for a missing role, ends as the empty string. A
    // failed lookup therefore does not refuse the request: `iam_targets` goes on with an ARN built
    // from the parameters.
    try {
        if (kind == "role") {
            // The ARN is returned by value, so nothing refers to the state once the read is over.
            return iam.catalog().read(
                [&](const catalog::IamState& state) { return catalog::role(state, name).arn; });
        }
        if (kind == "user" || kind == "group") {
            // Throws for a name that is not valid for its kind, which the catch below turns into
            // the same empty result as an unknown name.
            principals::validate(kind, name);
            // The record's own ARN, without rendering the whole record.
            return iam.catalog().read([&](const catalog::IamState& state) -> std::string {
                if (kind == "group") {
                    const auto* group = state.groups.find(name);
                    return group == nullptr ? std::string() : group->arn;
                }
                const auto* user = state.users.find(name);
                return user == nullptr ? std::string() : user->arn;
            });
        }
        return iam.catalog().read([&](const catalog::IamState& state) -> std::string {
            // Instance profiles are stored as JSON records found by name, hence the tolerant
            // `text_member` where users and groups have a typed `arn`.
            if (kind == "instance-profile") {
                const json* profile = state.instance_profiles.find(name);
                return profile ? text_member(*profile, "arn") : std::string();
            }
            // Reached for every other kind, which from `iam_targets` is `server-certificate`
            // alone. Certificates sit among the account settings under keys that are not used
            // here, so they are found by scanning for kind and name. The stored kind is spelt with
            // an underscore, the ARN's with a hyphen.
            for (const auto& [key, setting] : state.account_settings) {
                if (text_member(*setting, "kind") == "server_certificate" &&
                    text_member(*setting, "name") == name) {
                    return text_member(*setting, "arn");
                }
            }
            return {};
        });
    } catch (const AwsError&) {
        return {};
    }
}

// "oidc-provider/" host and, unless it is "/", path of the provider URL, normalised as the
// provider's ARN is (lower-case host, IDNA, dot segments); not covered when the URL does not
// parse or has no host.
std::string oidc_resource(const std::string& url) {
    const auto parsed = models::url::parse(url);
    // The order of the tests matters: the host may be read only once the URL has parsed and has
    // one. `nohost` is refused here.
    if (!parsed || !parsed->host || parsed->host->empty()) throw not_authorized();
    std::string out = "oidc-provider/" + *parsed->host;
    const std::string path = parsed->path_text();
    if (path != "/") out += path;
    return out;
}

// A member the row needs; "MissingParameter" naming it when the call has none.
const std::string& required(const std::optional<std::string>& member, std::string_view name) {
    // The result refers to the text inside `member`, so it is valid as long as the call's members
    // are; do not pass a temporary optional and keep the reference.
    if (!member) throw AwsError::missing_parameter(name);
    return *member;
}

}  // namespace

// Collects the resources in stages and then makes one target of the action for each. Named
// entities come first; ARN parameters, the caller and finally "*" are each used only if nothing
// was found before. Between the last two, the create actions add the ARN of what they are about to
// make, and `GetAccessKeyLastUsed` replaces the list.
Targets iam_targets(const IamComponents& iam, const models::call_facts::IamMembers& call,
                    const VerifiedIdentity& identity) {
    const auto& action = call.action;
    // The gate for the whole table. An action added to `iam_actions` needs no more code to be
    // mapped: it takes its resource from the parameters handled below or ends on "*", so check
    // which of these it gets.
    if (!listed(iam_actions, action)) throw not_authorized();
    const auto& account = iam.account();
    // Matters only for ARNs that are built here; an entity that is stored keeps the path in its
    // own ARN, whatever the request says.
    const auto path = call.path.value_or("/");

    std::vector<std::string> resources;
    // The order of the rows is the order of the targets: `AddUserToGroup` for `alice` and `devs`
    // gives the user first and then the group. The rows refer to the members of `call` and copy
    // nothing.
    const struct {
        const std::optional<std::string>& member;
        const char* kind;
    } named[] = {{call.role_name, "role"},
                 {call.user_name, "user"},
                 {call.group_name, "group"},
                 {call.instance_profile_name, "instance-profile"},
                 {call.server_certificate_name, "server-certificate"}};
    for (const auto& row : named) {
        if (!row.member) continue;
        // These two actions are decided on the instance profile, not on the role. For adding, the
        // role returns at the end as a target of its own for passing it; for removing, it is no
        // target at all.
        if (std::string_view(row.kind) == "role" &&
            (action == "AddRoleToInstanceProfile" || action == "RemoveRoleFromInstanceProfile")) {
            continue;
        }
        auto arn = entity_arn(iam, row.kind, *row.member);
        // The built ARN serves for entities that do not exist yet: `CreateUser` with name `bob`
        // and path `/team/` is decided on `user/team/bob`.
        resources.push_back(arn.empty() ? fallback_arn(account, row.kind, path, *row.member) : arn);
    }
    // An ARN parameter counts only where no entity was named: `AttachUserPolicy` with a user and a
    // policy ARN is decided on the user alone. Of the ARN parameters, all that are present are
    // taken, as the caller wrote them and without a lookup.
    if (resources.empty()) {
        for (const auto* value :
             {&call.policy_arn, &call.open_id_connect_provider_arn, &call.saml_provider_arn,
              &call.serial_number, &call.arn, &call.policy_source_arn}) {
            if (*value) resources.push_back(**value);
        }
    }
    // An access key id does not count as naming a resource, so `UpdateAccessKey` with a key but no
    // user is decided on the caller, whoever owns the key.
    if (resources.empty() && listed(self_service, action)) resources.push_back(identity.arn);

    // Ends with the colon after the account, so the branches below append just the resource part.
    const auto prefix = models::iam::iam_arn(account, "");
    if (action == "CreatePolicy") {
        // No separator is written because the path has a slash at both ends: `/team/` and `P` give
        // `policy/team/P`, the default path `policy/P`. SAML providers take no path, so their
        // slash is spelt out.
        resources.push_back(prefix + "policy" + path + required(call.policy_name, "PolicyName"));
    } else if (action == "CreateSAMLProvider") {
        resources.push_back(prefix + "saml-provider/" + required(call.name, "Name"));
    } else if (action == "CreateVirtualMFADevice") {
        resources.push_back(prefix + "mfa" + path +
                            required(call.virtual_mfa_device_name, "VirtualMFADeviceName"));
    } else if (action == "CreateOpenIDConnectProvider") {
        resources.push_back(prefix + oidc_resource(required(call.url, "Url")));
    } else if (action == "GetAccessKeyLastUsed") {
        // The key's owner has to be looked up, since the request need not name him. A key that is
        // not found is refused with the same error as an action off the list.
        const auto key =
            iam.credentials().access_key_identity(required(call.access_key_id, "AccessKeyId"));
        if (!key) throw not_authorized();
        auto owner = text_member(iam.principals().principal("user", key->user_name), "arn");
        if (owner.empty()) throw not_authorized();
        // Assigned and not appended: a `UserName` in the request has already put a user's ARN in
        // the list, and the decision must rest on the owner alone.
        resources = {owner};
    }
    // For actions on the account as a whole, such as `ListUsers`, and for calls that name nothing.
    // It keeps the list from being empty, which would leave the action without a target.
    if (resources.empty()) resources.push_back("*");

    Targets targets;
    // The texts are moved out, so `resources` must not be read after this loop.
    for (auto& resource : resources) targets.push_back({"iam:" + action, std::move(resource)});
    // Putting a role into an instance profile also passes the role on, so the call needs a second
    // permission, on the role. The site found for this operation is what ties the target to the
    // service that receives it.
    if (action == "AddRoleToInstanceProfile") {
        const auto& role_name = required(call.role_name, "RoleName");
        // Read directly and not through `entity_arn`, so a role that does not exist throws
        // `NoSuchEntity` here instead of falling back to a built ARN.
        auto role_arn = iam.catalog().read(
            [&](const catalog::IamState& state) { return catalog::role(state, role_name).arn; });
        targets.push_back(
            models::iam::acting::target(models::iam::acting::site("iam", "AddRoleToInstanceProfile",
                                                          models::iam::acting::pass_role_action),
                                    std::move(role_arn)));
    }
    return targets;
}

}  // namespace quoravin::services::iam::authentication::authorization
