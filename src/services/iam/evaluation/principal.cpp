/*
 * Gathers the policy documents that bear on one role, user or group ARN. The entity is found
 * through an index; its held policies, for a user also those of its groups, and then the boundary
 * are appended to a local result. Documents are copied into that result, so it does not depend on
 * the index afterwards, and an exception discards whatever was gathered before it.
 */
#include "services/iam/evaluation/principal.hpp"

#include <algorithm>

#include "models/error.hpp"

namespace quoravin::services::iam::evaluation::principal {

namespace {

// The groups that count as the user's, in name order: those its own list names that exist, and
// those whose member list names it.
std::vector<std::string> groups_of(const PrincipalIndex& index, const IndexedUser& user) {
    std::vector<std::string> names = index.groups_listing(user.user_name);
    for (const auto& name : user.listed_groups) {
        // A listed name that has no group is dropped here, which lets the caller dereference the
        // group it looks up under each returned name.
        if (index.group(name) != nullptr) names.push_back(name);
    }
    // A group found from both sides is in the list twice; unique removes only neighbouring equals,
    // so the sort has to come first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace

const PolicyDocument& managed(const PrincipalIndex& index, std::string_view arn) {
    const PolicyDocument* policy = index.managed(arn);
    if (policy == nullptr) throw AwsError("InvalidInput", "Attached policy was not found", 400);
    return *policy;
}

void collect_entity(const PrincipalIndex& index, const std::vector<HeldPolicy>& held,
                    std::vector<PolicyDocument>& out) {
    for (const auto& policy : held) {
        switch (policy.kind) {
            case HeldPolicy::Kind::Attached:
                out.push_back(managed(index, policy.text));
                break;
            case HeldPolicy::Kind::Inline:
                out.push_back(policy.policy);
                break;
        }
    }
}

void collect_boundary(const PrincipalIndex& index, const std::optional<std::string>& arn,
                      PrincipalPolicies& out) {
    if (arn) out.boundary.push_back(managed(index, *arn));
}

PrincipalPolicies collect(const catalog::IamState& state, std::string_view arn) {
    std::shared_ptr<const PrincipalIndex> built;
    // `built` owns an index made on the spot and has to stay in scope as long as the reference
    // taken below is used.
    if (!state.index) built = PrincipalIndex::build(state, nullptr);
    const PrincipalIndex& index = state.index ? *state.index : *built;
    PrincipalPolicies out;
    if (const auto* role = index.role_by_arn(arn)) {
        collect_entity(index, role->held, out.identity);
        // A role's boundary comes from the metadata section, keyed by the role's name, not from
        // its record; a role without metadata gets none.
        if (const nlohmann::json* metadata = state.role_metadata.find(role->record->name)) {
            collect_boundary(index, PrincipalIndex::boundary_of(*metadata), out);
        }
        return out;
    }
    if (const auto* user = index.user_by_arn(arn)) {
        collect_entity(index, user->held, out.identity);
        for (const auto& name : groups_of(index, *user)) {
            collect_entity(index, index.group(name)->held, out.identity);
        }
        collect_boundary(index, user->boundary, out);
        return out;
    }
    if (const auto* group = index.group_by_arn(arn)) {
        collect_entity(index, group->held, out.identity);
        return out;
    }
    throw AwsError("NoSuchEntity", "Policy source does not exist", 404);
}

}  // namespace quoravin::services::iam::evaluation::principal
