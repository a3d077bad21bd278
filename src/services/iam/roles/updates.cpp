// Role updates and permissions boundaries.
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/roles/component.hpp"
#include "services/iam/policies/role_extensions.hpp"
#include "services/iam/roles/roles.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam::directory {

using catalog::IamState;

models::iam::Role Roles::update_role(std::string_view name,
                                     const std::optional<std::string>& description,
                                     std::optional<std::int64_t> max_session_duration) {
    role_extensions::validate_description(description);
    if (max_session_duration) {
        roles::refuse_service_linked(role(name).path);
        roles::validate_session_duration(*max_session_duration);
    }
    validation::validate_name(name, roles::max_role_name);
    return state_.catalog().transact([&](IamState& state) {
        // An update that changes nothing leaves the stored entry shared, so nothing is saved.
        models::iam::Role updated = catalog::role(state, name);
        if (description) updated.description = *description;
        if (max_session_duration) updated.max_session_duration = *max_session_duration;
        if (!(updated == *state.roles.find(name))) state.roles.put(updated.name, updated);
        return updated;
    });
}

void Roles::put_role_boundary(std::string_view name, std::string_view policy_arn) {
    validation::validate_name(name, roles::max_role_name);
    validation::PolicyArn{policy_arn};
    role_extensions::reject_service_policy(policy_arn);
    state_.catalog().transact([&](IamState& state) {
        const auto* role = state.roles.find(name);
        if (role == nullptr) throw no_such("role", name);
        if (!state.policies.contains(policy_arn)) throw no_such("policy", policy_arn);
        roles::refuse_service_linked(role->path);
        nlohmann::json* metadata = state.role_metadata.edit(name);
        if (metadata == nullptr) {
            state.role_metadata.put(std::string(name), nlohmann::json::object());
            metadata = state.role_metadata.edit(name);
        }
        if (!metadata->is_object()) {
            throw AwsError("InternalFailure", "Invalid role metadata", 500);
        }
        (*metadata)["permissions_boundary"] = policy_arn;
    });
}

void Roles::delete_role_boundary(std::string_view name) {
    validation::validate_name(name, roles::max_role_name);
    state_.catalog().transact([&](IamState& state) {
        const auto* role = state.roles.find(name);
        if (role == nullptr) throw no_such("role", name);
        roles::refuse_service_linked(role->path);
        nlohmann::json* metadata = state.role_metadata.edit(name);
        if (metadata != nullptr && metadata->is_object()) {
            (*metadata)["permissions_boundary"] = nullptr;
        }
    });
}

}  // namespace quoravin::services::iam::directory
