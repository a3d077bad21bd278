#include "services/iam/evaluation/principal.hpp"

#include <algorithm>

#include "models/error.hpp"

namespace quoravin::services::iam::evaluation::principal {

namespace {

using nlohmann::json;

// The member under `name`, else under `alternative`; null when neither is present.
const json* member(const json& object, const char* name, const char* alternative) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(name);
    if (found == object.end() && alternative != nullptr) found = object.find(alternative);
    return found == object.end() ? nullptr : &*found;
}

const json* arn_of(const json& record) {
    const json* arn = member(record, "arn", "Arn");
    return arn != nullptr && arn->is_string() ? arn : nullptr;
}

bool has_arn(const json& record, std::string_view arn) {
    const json* found = arn_of(record);
    return found != nullptr && found->get_ref<const std::string&>() == arn;
}

bool lists(const json* list, std::string_view name) {
    return list != nullptr && list->is_array() &&
           std::any_of(list->begin(), list->end(), [&](const json& entry) {
               return entry.is_string() && entry.get_ref<const std::string&>() == name;
           });
}

// A group's member list: "users", else "Users", else "members" when that is a list.
const json* group_members(const json& group) {
    const json* list = member(group, "users", "Users");
    if (list == nullptr || !list->is_array()) {
        const json* members = member(group, "members", nullptr);
        if (members != nullptr && members->is_array()) return members;
    }
    return list;
}

void collect_user_groups(const catalog::IamState& state, const json& user,
                         std::vector<PolicyDocument>& out) {
    const json* groups = member(user, "groups", "Groups");
    const json* name = member(user, "name", "UserName");
    const std::string user_name =
        name != nullptr && name->is_string() ? name->get<std::string>() : std::string();
    for (const auto& [group_name, group] : state.groups) {
        if (!lists(groups, group_name) && !lists(group_members(*group), user_name)) continue;
        const json* group_arn = arn_of(*group);
        collect_entity(state.policies, *group,
                       group_arn != nullptr ? group_arn->get_ref<const std::string&>()
                                            : std::string_view(group_name),
                       out);
    }
}

}  // namespace

PolicyDocument managed(const Policies& policies, std::string_view arn) {
    const auto* policy = policies.find(arn);
    if (policy == nullptr) throw AwsError("InvalidInput", "Attached policy was not found", 400);
    return PolicyDocument(policy->arn, policy->document);
}

void collect_entity(const Policies& policies, const json& entity, std::string_view prefix,
                    std::vector<PolicyDocument>& out) {
    const json* attached = member(entity, "attached", "AttachedPolicies");
    if (attached != nullptr && attached->is_array()) {
        for (const json& entry : *attached) {
            const json* arn = &entry;
            if (entry.is_object()) arn = member(entry, "PolicyArn", nullptr);
            if (arn == nullptr || !arn->is_string()) {
                throw AwsError("InvalidInput", "Invalid attached policy record", 400);
            }
            out.push_back(managed(policies, arn->get_ref<const std::string&>()));
        }
    }
    const json* inline_policies = member(entity, "inline", "InlinePolicies");
    if (inline_policies != nullptr && inline_policies->is_object()) {
        for (const auto& [name, text] : inline_policies->items()) {
            if (!text.is_string()) {
                throw AwsError("InvalidInput", "Invalid inline policy record", 400);
            }
            out.emplace_back(std::string(prefix) + "/" + name, text.get<std::string>());
        }
    }
}

void collect_boundary(const Policies& policies, const json& owner, PrincipalPolicies& out) {
    const json* boundary = member(owner, "permissions_boundary", "PermissionsBoundary");
    if (boundary != nullptr && boundary->is_object()) {
        boundary = member(*boundary, "PermissionsBoundaryArn", nullptr);
    }
    if (boundary == nullptr || !boundary->is_string()) return;
    out.boundary.push_back(managed(policies, boundary->get_ref<const std::string&>()));
}

PrincipalPolicies collect(const catalog::IamState& state, std::string_view arn) {
    PrincipalPolicies out;
    for (const auto& [name, role] : state.roles) {
        if (role->arn != arn) continue;
        for (const auto& attached : role->attached) {
            out.identity.push_back(managed(state.policies, attached));
        }
        for (const auto& [policy_name, text] : role->inline_policies) {
            out.identity.emplace_back(std::string(arn) + "/" + policy_name, text);
        }
        if (const json* metadata = state.role_metadata.find(role->name)) {
            collect_boundary(state.policies, *metadata, out);
        }
        return out;
    }
    for (const auto& [name, user] : state.users) {
        if (!has_arn(*user, arn)) continue;
        collect_entity(state.policies, *user, arn, out.identity);
        collect_user_groups(state, *user, out.identity);
        collect_boundary(state.policies, *user, out);
        return out;
    }
    for (const auto& [name, group] : state.groups) {
        if (!has_arn(*group, arn)) continue;
        collect_entity(state.policies, *group, arn, out.identity);
        return out;
    }
    throw AwsError("NoSuchEntity", "Policy source does not exist", 404);
}

}  // namespace quoravin::services::iam::evaluation::principal
