// Role updates and permissions boundaries, and the checks that other role and policy
// operations share with them.
#include "services/iam/roles/role_extensions.hpp"

#include "models/utf8.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/roles/roles.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam {

namespace role_extensions {

namespace {

bool control_character(char32_t c) { return c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r'; }

bool names_as_boundary(const nlohmann::json& owner, std::string_view policy_arn) {
    if (!owner.is_object()) return false;
    const auto found = owner.find("permissions_boundary");
    return found != owner.end() && found->is_string() &&
           found->get_ref<const std::string&>() == policy_arn;
}

}  // namespace

void validate_description(const std::optional<std::string>& description) {
    if (!description) return;
    // Four bytes per character at most: a longer text needs no decoding to be refused.
    bool valid = description->size() <= 4 * max_description;
    if (valid) {
        const auto characters = models::utf8::decode_lossy(*description);
        valid = characters.size() <= max_description;
        for (const char32_t c : characters) {
            if (!valid) break;
            valid = c <= 0xFF && !control_character(c);
        }
    }
    if (!valid) throw AwsError("ValidationError", "Invalid IAM description", 400);
}

void reject_service_policy(std::string_view policy_arn) {
    if (policy_arn.find(":aws:policy/aws-service-role/") != std::string_view::npos) {
        throw AwsError("PolicyNotAttachable",
                       "Service-linked role policies cannot be attached to principals", 400);
    }
}

std::size_t boundary_usage_count(const catalog::IamState& state, std::string_view policy_arn) {
    std::size_t count = 0;
    for (const auto* section : {&state.role_metadata, &state.users}) {
        for (const auto& [name, owner] : *section) {
            if (names_as_boundary(*owner, policy_arn)) ++count;
        }
    }
    return count;
}

}  // namespace role_extensions

namespace directory {

using catalog::IamState;

models::iam::Role Iam::update_role(std::string_view name,
                                   const std::optional<std::string>& description,
                                   std::optional<std::int64_t> max_session_duration) {
    role_extensions::validate_description(description);
    if (max_session_duration) {
        roles::refuse_service_linked(role(name).path);
        roles::validate_session_duration(*max_session_duration);
    }
    validation::validate_name(name, roles::max_role_name);
    return catalog_.transact([&](IamState& state) {
        // An update that changes nothing leaves the stored entry shared, so nothing is saved.
        models::iam::Role updated = catalog::role(state, name);
        if (description) updated.description = *description;
        if (max_session_duration) updated.max_session_duration = *max_session_duration;
        if (!(updated == *state.roles.find(name))) state.roles.put(updated.name, updated);
        return updated;
    });
}

void Iam::put_role_boundary(std::string_view name, std::string_view policy_arn) {
    validation::validate_name(name, roles::max_role_name);
    validation::PolicyArn{policy_arn};
    role_extensions::reject_service_policy(policy_arn);
    catalog_.transact([&](IamState& state) {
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

void Iam::delete_role_boundary(std::string_view name) {
    validation::validate_name(name, roles::max_role_name);
    catalog_.transact([&](IamState& state) {
        const auto* role = state.roles.find(name);
        if (role == nullptr) throw no_such("role", name);
        roles::refuse_service_linked(role->path);
        nlohmann::json* metadata = state.role_metadata.edit(name);
        if (metadata != nullptr && metadata->is_object()) {
            (*metadata)["permissions_boundary"] = nullptr;
        }
    });
}

}  // namespace directory

}  // namespace quoravin::services::iam
