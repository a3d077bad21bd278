/*
 * Answers account-level IAM questions from a catalog state passed in by the caller: the account
 * alias, the STS token version, the summary numbers and the entries of an authorization-details
 * listing as JSON. Alias and token version are single values in the state's account settings, and
 * their readers fall back to a default when the stored value has another type. walk_details runs
 * through users, groups, roles and policies in that order and hands its visitor a function that
 * builds the entry, so an entry passed over costs no JSON. Lookups that need the whole state are
 * made at the first entry that uses them and then shared by the rest of the walk.
 */
#include "services/iam/account/account.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "models/date_time.hpp"
#include "models/tag.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/policies/policies.hpp"
#include "services/iam/policies/policy_versions.hpp"

namespace quoravin::services::iam::account {

namespace {

using models::date_time::Instant;
using nlohmann::json;

// Both keys live in the same map that summary scans for server certificates. Their values are a
// plain string and a number, which have no "kind" member, so they are not counted there.
constexpr std::string_view alias_key = "alias";
constexpr std::string_view token_version_key = "sts_token_version";

std::string numeric_time(Instant instant) {
    return models::date_time::rfc3339(instant, models::date_time::Zone::Numeric);
}

json tag_list(const std::vector<models::tag::Tag>& tags) {
    json out = json::array();
    for (const auto& tag : tags) out.push_back({{"Key", tag.key}, {"Value", tag.value}});
    return out;
}

// The map yields the policies in name order, and each document goes in as a JSON string holding
// the policy text, not as a parsed object.
json inline_list(const std::map<std::string, std::string>& policies) {
    json out = json::array();
    for (const auto& [name, document] : policies) {
        out.push_back({{"PolicyDocument", document}, {"PolicyName", name}});
    }
    return out;
}

// The name comes from the policy's own record, so an ARN with no record in this state is left out
// and the result can be shorter than `attached`.
json attached_list(const catalog::IamState& state, const std::vector<std::string>& attached) {
    json out = json::array();
    for (const auto& arn : attached) {
        if (const auto* policy = state.policies.find(arn)) {
            out.push_back({{"PolicyArn", arn}, {"PolicyName", policy->name}});
        }
    }
    return out;
}

json boundary(const std::string& arn) {
    return {{"PermissionsBoundaryArn", arn}, {"PermissionsBoundaryType", "Policy"}};
}

json user_detail(const catalog::IamState& state, const models::iam::User& user) {
    json out = {{"Arn", user.arn},
                {"AttachedManagedPolicies", attached_list(state, user.attached)},
                {"CreateDate", user.created},
                {"GroupList", user.groups},
                {"Path", user.path},
                {"Tags", tag_list(user.tags)},
                {"UserId", user.id},
                {"UserName", user.name},
                {"UserPolicyList", inline_list(user.inline_policies)}};
    // Without a boundary the member is absent, not null.
    if (user.permissions_boundary)
        out["PermissionsBoundary"] = boundary(*user.permissions_boundary);
    return out;
}

json group_detail(const catalog::IamState& state, const models::iam::Group& group) {
    return {{"Arn", group.arn},
            {"AttachedManagedPolicies", attached_list(state, group.attached)},
            {"CreateDate", group.created},
            {"GroupId", group.id},
            {"GroupName", group.name},
            {"GroupPolicyList", inline_list(group.inline_policies)},
            {"Path", group.path}};
}

// Gives null both for a missing member and for a value that is not an object, so calls can be
// nested without checking each level. The member is returned as a copy.
json member_or_null(const json& object, const char* name) {
    const auto found = object.is_object() ? object.find(name) : object.end();
    return object.is_object() && found != object.end() ? *found : json(nullptr);
}

json profile_element(const catalog::IamState& state, const json& profile) {
    json roles = json::array();
    // Iterating a JSON null runs zero times, so a profile without "roles" gets an empty list.
    // Names that are not strings or have no role in the state are skipped.
    for (const auto& name : member_or_null(profile, "roles")) {
        if (!name.is_string()) continue;
        const auto* role = state.roles.find(name.get<std::string>());
        if (role == nullptr) continue;
        roles.push_back({{"Arn", role->arn},
                         {"AssumeRolePolicyDocument", role->assume_role_policy},
                         {"CreateDate", numeric_time(role->created)},
                         {"MaxSessionDuration", role->max_session_duration},
                         {"Path", role->path},
                         {"RoleId", role->id},
                         {"RoleName", role->name}});
    }
    return {{"Arn", member_or_null(profile, "arn")},
            {"CreateDate", member_or_null(profile, "created")},
            {"InstanceProfileId", member_or_null(profile, "id")},
            {"InstanceProfileName", member_or_null(profile, "name")},
            {"Path", member_or_null(profile, "path")},
            {"Roles", std::move(roles)}};
}

// The instance profiles that hold each role, in profile-name order: one pass over the profiles
// serves every role of a listing.
using ProfilesByRole = std::unordered_map<std::string, std::vector<const json*>>;

// The result points at the profiles inside `state`, so it must not outlive that state or be used
// after its profiles change.
ProfilesByRole profiles_by_role(const catalog::IamState& state) {
    ProfilesByRole out;
    for (const auto& entry : state.instance_profiles) {
        const json& profile = *entry.second;
        const auto roles = profile.find("roles");
        if (roles == profile.end() || !roles->is_array()) continue;
        for (const auto& role : *roles) {
            if (!role.is_string()) continue;
            auto& held = out[role.get<std::string>()];
            // A profile may name a role twice. Profiles are visited one at a time, so comparing
            // with the last pointer is enough: for roles ["a","b","a"] the second "a" finds this
            // profile at the back of its list and adds nothing.
            if (held.empty() || held.back() != &profile) held.push_back(&profile);
        }
    }
    return out;
}

// `holders` must come from profiles_by_role over the same state. A role in no profile still gets
// an InstanceProfileList, an empty one.
json role_detail(const catalog::IamState& state, const models::iam::Role& role,
                 const ProfilesByRole& holders) {
    json profiles = json::array();
    if (const auto found = holders.find(role.name); found != holders.end()) {
        for (const json* profile : found->second) {
            profiles.push_back(profile_element(state, *profile));
        }
    }
    json out = {{"Arn", role.arn},
                {"AssumeRolePolicyDocument", role.assume_role_policy},
                {"AttachedManagedPolicies", attached_list(state, role.attached)},
                {"CreateDate", numeric_time(role.created)},
                {"InstanceProfileList", std::move(profiles)},
                {"Path", role.path},
                {"RoleId", role.id},
                {"RoleName", role.name},
                {"RolePolicyList", inline_list(role.inline_policies)},
                {"Tags", tag_list(role.tags)}};
    // A role's boundary is kept in the metadata under the role's name, unlike a user's, which is
    // on the user record itself.
    if (const auto* metadata = state.role_metadata.find(role.name)) {
        const auto found = member_or_null(*metadata, "permissions_boundary");
        if (found.is_string()) out["PermissionsBoundary"] = boundary(found.get<std::string>());
    }
    return out;
}

// The version list as stored, or the one derived version when nothing reads as a list.
json version_list(const catalog::IamState& state, const models::iam::ManagedPolicy& policy) {
    // The list sits two levels deep, as "versions" inside "versions". A policy without metadata
    // starts from null and falls through both lookups to the derived version below.
    const auto* metadata = state.policy_metadata.find(policy.arn);
    const auto versions =
        member_or_null(member_or_null(metadata ? *metadata : json(), "versions"), "versions");
    // An empty array also counts as a list and is returned as it is; policy_detail then shows no
    // versions, "v1" as the default and an empty UpdateDate.
    if (versions.is_array()) return versions;
    return json::array({{{"created", models::date_time::rfc3339(policy.created)},
                         {"document", policy.document},
                         {"id", "v1"},
                         {"is_default", true}}});
}

json policy_detail(const catalog::IamState& state, const models::iam::ManagedPolicy& policy,
                   const policies::Usage& usage) {
    const auto versions = version_list(state, policy);
    // Stays "v1" when no version is marked default or the marked one has no string id. Only the
    // first marked version is looked at, and the mark must be the JSON value true, not the text
    // "true".
    std::string default_id = "v1";
    for (const auto& version : versions) {
        if (member_or_null(version, "is_default") == json(true)) {
            const auto id = member_or_null(version, "id");
            if (id.is_string()) default_id = id.get<std::string>();
            break;
        }
    }
    // The latest version by instant; its stored text is shown.
    std::string update_date;
    // Empty until some version's time parses, which lets the first readable time replace an
    // unreadable text taken before it.
    std::optional<Instant> latest;
    json version_nodes = json::array();
    for (const auto& version : versions) {
        const auto created = member_or_null(version, "created");
        if (created.is_string()) {
            const auto& text = created.get_ref<const std::string&>();
            const auto instant = models::date_time::parse_rfc3339(text);
            // Times are compared as instants because texts with different offsets do not sort by
            // time: 10:00+02:00 is 08:00Z, earlier than 09:00Z. The first text is taken even if it
            // does not parse, but a later unreadable one never replaces it. On equal instants the
            // later entry in the list wins.
            if (update_date.empty() || (instant && (!latest || *instant >= *latest))) {
                update_date = text;
                if (instant) latest = instant;
            }
        }
        version_nodes.push_back({{"CreateDate", created},
                                 {"Document", member_or_null(version, "document")},
                                 {"IsDefaultVersion", member_or_null(version, "is_default")},
                                 {"VersionId", member_or_null(version, "id")}});
    }
    return {{"Arn", policy.arn},
            {"AttachmentCount", usage.attachments},
            {"CreateDate", numeric_time(policy.created)},
            {"DefaultVersionId", default_id},
            {"IsAttachable", !policies::service_role_policy(policy.arn)},
            {"Path", policy.path},
            {"PermissionsBoundaryUsageCount", usage.boundaries},
            {"PolicyId", policy.id},
            {"PolicyName", policy.name},
            {"PolicyVersionList", std::move(version_nodes)},
            {"Tags", tag_list(policy.tags)},
            {"UpdateDate", update_date}};
}

// An empty filter list takes every kind.
bool takes(const std::vector<std::string>& filters, std::string_view kind) {
    return filters.empty() || std::find(filters.begin(), filters.end(), kind) != filters.end();
}

AwsError invalid_input(const char* message) { return AwsError("InvalidInput", message, 400); }

}  // namespace

void alias_valid(std::string_view alias) {
    // The length test comes first, so front() and back() are not reached for an empty alias.
    // "my-team1" passes; "ab", "-abc", "a--b" and "Team" fail.
    const bool shaped = alias.size() >= 3 && alias.size() <= 63 && alias.front() != '-' &&
                        alias.back() != '-' && alias.find("--") == std::string_view::npos &&
                        std::all_of(alias.begin(), alias.end(), [](char c) {
                            return c == '-' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
                        });
    // Twelve digits have a valid shape but would read as an account id, so "123456789012" is
    // refused while eleven or thirteen digits pass.
    const bool twelve_digits =
        alias.size() == 12 &&
        std::all_of(alias.begin(), alias.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!shaped || twelve_digits) throw invalid_input("Invalid account alias");
}

// Does not check the alias's form; that is alias_valid's part. Setting the stored alias again
// reports that it exists, and a different one reports the limit, so a stored alias is never
// overwritten here.
void create_account_alias(catalog::IamState& state, std::string_view alias) {
    if (const auto* stored = state.account_settings.find(alias_key)) {
        if (stored->is_string() && stored->get_ref<const std::string&>() == alias) {
            throw directory::entity_exists("account alias", alias);
        }
        throw AwsError("LimitExceeded", "An account can have one alias", 409);
    }
    state.account_settings.put(std::string(alias_key), json(std::string(alias)));
}

// Returns at most one alias, and an empty list when none is stored.
std::vector<std::string> account_aliases(const catalog::IamState& state) {
    const auto* stored = state.account_settings.find(alias_key);
    if (stored == nullptr || !stored->is_string()) return {};
    return {stored->get<std::string>()};
}

// Replaces any earlier value without a range check. Until it is first called, summary reports
// version 1.
void set_sts_token_version(catalog::IamState& state, std::int64_t version) {
    state.account_settings.put(std::string(token_version_key), json(version));
}

std::map<std::string, std::int64_t> summary(const catalog::IamState& state) {
    std::int64_t customer_policies = 0;
    std::int64_t versions_in_use = 0;
    for (const auto& [arn, policy] : state.policies) {
        // AWS managed policies are left out of both the policy count and the version count.
        if (policies::aws_managed(arn)) continue;
        ++customer_policies;
        versions_in_use +=
            static_cast<std::int64_t>(policy_versions::metadata(state, *policy).versions.size());
    }
    std::int64_t certificates = 0;
    for (const auto& [key, value] : state.account_settings) {
        // Account settings hold values of several shapes; member_or_null turns those that are not
        // objects into null, which never equals the kind sought.
        if (member_or_null(*value, "kind") == json("server_certificate")) ++certificates;
    }
    std::int64_t devices = 0;
    std::int64_t devices_in_use = 0;
    for (const auto& [id, record] : state.credentials) {
        if (record->kind != "mfa") continue;
        ++devices;
        // A device whose enabled flag is absent counts as present but not in use.
        if (record->enabled.value_or(false)) ++devices_in_use;
    }
    std::int64_t token_version = 1;
    // The JSON library keeps signed and unsigned integers apart, and converting an unsigned one
    // above INT64_MAX would give a wrong number. So a stored 2 is reported as 2, while
    // 9223372036854775808, a fraction or a string leaves the default of 1.
    if (const auto* stored = state.account_settings.find(token_version_key);
        stored != nullptr && stored->is_number_integer() &&
        (stored->is_number_unsigned() ? stored->get<std::uint64_t>() <= INT64_MAX : true)) {
        token_version = stored->get<std::int64_t>();
    }
    const auto count = [](std::size_t n) { return static_cast<std::int64_t>(n); };
    // The quotas and the three account-level "Present" and "Enabled" entries are constants; the
    // remaining numbers are taken from the state.
    return {{"AccessKeysPerUserQuota", 2},
            {"AccountAccessKeysPresent", 0},
            {"AccountMFAEnabled", 0},
            {"AccountSigningCertificatesPresent", 0},
            {"AssumeRolePolicySizeQuota", 2048},
            {"AttachedPoliciesPerGroupQuota", 10},
            {"AttachedPoliciesPerRoleQuota", 10},
            {"AttachedPoliciesPerUserQuota", 10},
            {"GlobalEndpointTokenVersion", token_version},
            {"GroupPolicySizeQuota", 5120},
            {"Groups", count(state.groups.size())},
            {"GroupsPerUserQuota", 10},
            {"GroupsQuota", 300},
            {"InstanceProfiles", count(state.instance_profiles.size())},
            {"InstanceProfilesQuota", 1000},
            {"MFADevices", devices},
            {"MFADevicesInUse", devices_in_use},
            {"Policies", customer_policies},
            {"PoliciesQuota", 1500},
            {"PolicyVersionsInUse", versions_in_use},
            {"PolicyVersionsInUseQuota", 10000},
            {"RolePolicySizeQuota", 10240},
            {"Roles", count(state.roles.size())},
            {"RolesQuota", 1000},
            {"ServerCertificates", certificates},
            {"ServerCertificatesQuota", 20},
            {"SigningCertificatesPerUserQuota", 2},
            {"UserPolicySizeQuota", 2048},
            {"Users", count(state.users.size())},
            {"UsersQuota", 5000}};
}

// Names are compared case-sensitively, so "user" is refused. An empty list passes, and takes then
// reads it as no restriction.
void validate_filters(const std::vector<std::string>& filters) {
    constexpr std::string_view kinds[] = {"User", "Role", "Group", "AWSManagedPolicy",
                                          "LocalManagedPolicy"};
    for (const auto& filter : filters) {
        if (std::find(std::begin(kinds), std::end(kinds), filter) == std::end(kinds)) {
            throw invalid_input("Invalid authorization-details Filter");
        }
    }
}

// `from` counts only entries the filters take, across all sections, so a position keeps its
// meaning only with the same state and filters. With 3 users and 2 groups, from 4 skips the users,
// leaves 1 and starts at the second group. The result is true when the visitor stopped or the
// position was reached, and false when `from` lies past the end.
bool walk_details(const catalog::IamState& state, const std::vector<std::string>& filters,
                  std::size_t from,
                  const std::function<bool(const std::function<Detail()>&)>& visit) {
    // Offers the entries of a section taken whole from position `from` on, or passes over the
    // section when `from` lies beyond it; false once `visit` stops. Entries are named, not
    // bound: the lambdas capture them.
    const auto offer = [&](const auto& section, const auto& detail) {
        if (from >= section.size()) {
            from -= section.size();
            return true;
        }
        auto entry = section.nth(from);
        // The position is used up, so every later section starts at its first entry.
        from = 0;
        for (; entry != section.end(); ++entry) {
            const auto& record = *entry->second;
            // The function given to the visitor refers to locals of this walk, so it must be
            // called before the visitor returns, not kept for later.
            if (!visit([&] { return detail(record); })) return false;
        }
        return true;
    };
    // A false from `offer` means the visitor stopped, which ends the walk successfully and not as
    // a bad position.
    if (takes(filters, "User") && !offer(state.users, [&](const models::iam::User& user) {
            return Detail{"UserDetailList", user_detail(state, user)};
        })) {
        return true;
    }
    if (takes(filters, "Group") && !offer(state.groups, [&](const models::iam::Group& group) {
            return Detail{"GroupDetailList", group_detail(state, group)};
        })) {
        return true;
    }
    std::optional<ProfilesByRole> holders;
    if (takes(filters, "Role") && !offer(state.roles, [&](const models::iam::Role& role) {
            if (!holders) holders = profiles_by_role(state);
            return Detail{"RoleDetailList", role_detail(state, role, *holders)};
        })) {
        return true;
    }
    const bool aws = takes(filters, "AWSManagedPolicy");
    const bool local = takes(filters, "LocalManagedPolicy");
    std::optional<policies::UsageCounts> counts;
    const auto policy_of = [&](const models::iam::ManagedPolicy& policy) {
        if (!counts) counts = policies::usage_counts(state);
        return Detail{"Policies",
                      policy_detail(state, policy, policies::usage_of(*counts, policy.arn))};
    };
    // With both kinds taken the section is whole, so `offer` can jump straight to the position.
    // Its result can be ignored: if the visitor stopped, `from` had already been set to 0 and the
    // return is true anyway.
    if (aws && local) {
        offer(state.policies, policy_of);
        return from == 0;
    }
    // With one kind taken, positions count only policies of that kind, so the map must be walked
    // entry by entry. With neither taken, the loop passes over everything and only the final test
    // matters.
    for (const auto& entry : state.policies) {
        const auto& policy = *entry.second;
        // Skipped before `from` is lowered, so policies of the other kind do not use up the
        // position.
        if (!(policies::aws_managed(entry.first) ? aws : local)) continue;
        if (from > 0) {
            --from;
            continue;
        }
        if (!visit([&] { return policy_of(policy); })) return true;
    }
    // A position exactly at the end is valid and yields nothing: with 3 entries taken, from 3 ends
    // at 0 and gives true, while from 4 leaves 1 and gives false.
    return from == 0;
}

}  // namespace quoravin::services::iam::account
