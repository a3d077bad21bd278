/*
 * Holds the checks and lookups that the role operations share; failures are thrown as AwsError, so
 * a caller can carry on without testing a result.
 */
#include "services/iam/roles/roles.hpp"

#include "services/iam/catalog/reads.hpp"
#include "services/iam/errors.hpp"

namespace quoravin::services::iam::roles {

// The closing slash matters: "/aws-service-roles/" is an ordinary path.
bool service_linked(std::string_view path) { return path.starts_with("/aws-service-role/"); }

AwsError unmodifiable() {
    return AwsError("UnmodifiableEntity",
                    "Service-linked roles cannot be modified with this operation", 400);
}

void refuse_service_linked(std::string_view path) {
    if (service_linked(path)) throw unmodifiable();
}

void validate_session_duration(std::int64_t seconds) {
    // Both ends are allowed: 3600 and 43200 pass, 3599 and 43201 do not.
    if (seconds < min_session_duration || seconds > max_session_duration) {
        throw AwsError("ValidationError", "MaxSessionDuration must be between 3600 and 43200", 400);
    }
}

models::iam::Role& require_mut(catalog::IamState& state, std::string_view name) {
    // Uses edit, not find, because the caller will write to the record.
    models::iam::Role* role = state.roles.edit(name);
    if (role == nullptr) throw directory::no_such("role", name);
    return *role;
}

bool role_in_profile(const catalog::IamState& state, std::string_view name) {
    for (const auto& [profile_name, profile] : state.instance_profiles) {
        for (const auto& listed : catalog::names_in(*profile, "roles")) {
            // Compared exactly, case included.
            if (listed == name) return true;
        }
    }
    return false;
}

}  // namespace quoravin::services::iam::roles
