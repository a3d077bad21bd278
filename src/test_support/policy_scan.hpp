// scanned_policies: the collection of a principal's policies as a walk over every role, user and
// group of the state, with each policy handed over as its text (read again by every decision),
// as collection worked before states carried their index. The reference that the tests hold the
// index to and that the decision benchmark compares with. Stateless; tests and benchmarks only.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "services/iam/evaluation/principal.hpp"

namespace quoravin::test_support {

inline services::iam::evaluation::principal::PrincipalPolicies scanned_policies(
    const services::iam::catalog::IamState& state, std::string_view arn) {
    using nlohmann::json;
    using services::iam::evaluation::PolicyDocument;
    services::iam::evaluation::principal::PrincipalPolicies out;
    const auto find = [](const json& object, const char* name, const char* alternative) {
        if (!object.is_object()) return static_cast<const json*>(nullptr);
        auto found = object.find(name);
        if (found == object.end() && alternative != nullptr) found = object.find(alternative);
        return found == object.end() ? nullptr : &*found;
    };
    const auto text = [&](const json& record, const char* name, const char* alternative) {
        const json* found = find(record, name, alternative);
        return found != nullptr && found->is_string() ? found->get<std::string>() : std::string();
    };
    const auto lists = [](const json* list, const std::string& name) {
        return list != nullptr && list->is_array() &&
               std::find(list->begin(), list->end(), json(name)) != list->end();
    };
    const auto managed = [&](const std::string& policy_arn) {
        const auto* policy = state.policies.find(policy_arn);
        if (policy == nullptr) throw AwsError("InvalidInput", "Attached policy was not found", 400);
        return PolicyDocument(policy->arn, policy->document);
    };
    const auto entity = [&](const json& record, const std::string& prefix) {
        const json* attached = find(record, "attached", "AttachedPolicies");
        if (attached != nullptr && attached->is_array()) {
            for (const json& entry : *attached) {
                const json* policy_arn =
                    entry.is_object() ? find(entry, "PolicyArn", nullptr) : &entry;
                if (policy_arn == nullptr || !policy_arn->is_string()) {
                    throw AwsError("InvalidInput", "Invalid attached policy record", 400);
                }
                out.identity.push_back(managed(policy_arn->get<std::string>()));
            }
        }
        const json* policies = find(record, "inline", "InlinePolicies");
        if (policies == nullptr || !policies->is_object()) return;
        for (const auto& [name, document] : policies->items()) {
            if (!document.is_string()) {
                throw AwsError("InvalidInput", "Invalid inline policy record", 400);
            }
            out.identity.emplace_back(prefix + "/" + name, document.get<std::string>());
        }
    };
    const auto boundary = [&](const json& owner) {
        const json* found = find(owner, "permissions_boundary", "PermissionsBoundary");
        if (found != nullptr && found->is_object()) {
            found = find(*found, "PermissionsBoundaryArn", nullptr);
        }
        if (found != nullptr && found->is_string()) {
            out.boundary.push_back(managed(found->get<std::string>()));
        }
    };
    const std::string wanted(arn);
    for (const auto& [name, role] : state.roles) {
        if (role->arn != wanted) continue;
        for (const auto& attached : role->attached) out.identity.push_back(managed(attached));
        for (const auto& [policy, document] : role->inline_policies) {
            out.identity.emplace_back(wanted + "/" + policy, document);
        }
        if (const json* metadata = state.role_metadata.find(role->name)) boundary(*metadata);
        return out;
    }
    for (const auto& [name, user] : state.users) {
        const json* user_arn = find(*user, "arn", "Arn");
        if (user_arn == nullptr || !user_arn->is_string() || *user_arn != wanted) continue;
        entity(*user, wanted);
        const json* groups = find(*user, "groups", "Groups");
        const std::string user_name = text(*user, "name", "UserName");
        for (const auto& [group_name, group] : state.groups) {
            const json* members = find(*group, "users", "Users");
            if (members == nullptr || !members->is_array()) {
                const json* others = find(*group, "members", nullptr);
                if (others != nullptr && others->is_array()) members = others;
            }
            if (!lists(groups, group_name) && !lists(members, user_name)) continue;
            const json* group_arn = find(*group, "arn", "Arn");
            entity(*group, group_arn != nullptr && group_arn->is_string()
                               ? group_arn->get<std::string>()
                               : group_name);
        }
        boundary(*user);
        return out;
    }
    for (const auto& [name, group] : state.groups) {
        const json* group_arn = find(*group, "arn", "Arn");
        if (group_arn == nullptr || !group_arn->is_string() || *group_arn != wanted) continue;
        entity(*group, wanted);
        return out;
    }
    throw AwsError("NoSuchEntity", "Policy source does not exist", 404);
}

}  // namespace quoravin::test_support
