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
    using services::policy::PolicyDocument;
    services::iam::evaluation::principal::PrincipalPolicies out;
    const auto find = [](const json& object, const char* name, const char* alternative) {
        if (!object.is_object()) return static_cast<const json*>(nullptr);
        auto found = object.find(name);
        if (found == object.end() && alternative != nullptr) found = object.find(alternative);
        return found == object.end() ? nullptr : &*found;
    };
    const auto lists = [](const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    const auto managed = [&](const std::string& policy_arn) {
        const auto* policy = state.policies.find(policy_arn);
        if (policy == nullptr) throw AwsError("InvalidInput", "Attached policy was not found", 400);
        return PolicyDocument(policy->arn, policy->document);
    };
    const auto entity = [&](const auto& record) {
        for (const auto& policy_arn : record.attached) out.identity.push_back(managed(policy_arn));
        for (const auto& [name, document] : record.inline_policies) {
            out.identity.emplace_back(record.arn + "/" + name, document);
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
        entity(*role);
        if (const json* metadata = state.role_metadata.find(role->name)) boundary(*metadata);
        return out;
    }
    for (const auto& [name, user] : state.users) {
        if (user->arn != wanted) continue;
        entity(*user);
        for (const auto& [group_name, group] : state.groups) {
            if (!lists(user->groups, group_name) && !lists(group->users, user->name)) continue;
            entity(*group);
        }
        if (user->permissions_boundary) {
            out.boundary.push_back(managed(*user->permissions_boundary));
        }
        return out;
    }
    for (const auto& [name, group] : state.groups) {
        if (group->arn != wanted) continue;
        entity(*group);
        return out;
    }
    throw AwsError("NoSuchEntity", "Policy source does not exist", 404);
}

}  // namespace quoravin::test_support
