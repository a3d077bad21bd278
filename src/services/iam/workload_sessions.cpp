// Workload sessions: admission of a function's or task's role, the session bound to the
// workload, its revocation, and the region the workload's ARN names.
#include "services/iam/workload_sessions.hpp"

#include <algorithm>

#include "models/aws/arn.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/service_sessions.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/iam/sessions/store.hpp"
#include "services/iam/validation.hpp"
#include "services/workload_identity/service_principals.hpp"

namespace quoravin::services::iam::workload_sessions {

using models::workload::WorkloadCredentialError;

models::workload::WorkloadCredentials credentials(const sessions::RoleSession& session) {
    return {session.key,      session.secret,  session.token,
            session.role_arn, session.role_id, session.expires};
}

WorkloadCredentialError issue_error(const AwsError& error, std::string_view role_arn) {
    if (error.code == "AccessDenied") {
        return WorkloadCredentialError::untrusted_role(std::string(role_arn));
    }
    if (error.code == "LimitExceeded") return WorkloadCredentialError::quota();
    return WorkloadCredentialError::other(error.message);
}

std::optional<Region> arn_region(std::string_view arn) {
    const auto field = models::aws::arn_field(arn, models::aws::ArnField::region);
    if (!field || field->empty()) return std::nullopt;
    return Region(std::string(*field));
}

}  // namespace quoravin::services::iam::workload_sessions

namespace quoravin::services::iam::directory {

using models::workload::WorkloadCredentialError;

models::iam::Role Sessions::admitted_role(std::string_view role_arn,
                                     models::workload::WorkloadKind kind) const {
    const auto name = sessions::role_name(role_arn);
    const auto missing = [&] {
        return WorkloadCredentialError::missing_role(std::string(role_arn));
    };
    try {
        validation::validate_name(name, 64);
    } catch (const AwsError&) {
        throw missing();
    }
    const bool exists = state_.catalog().read(
        [&](const catalog::IamState& state) { return state.roles.find(name) != nullptr; });
    if (!exists) throw missing();
    try {
        return trusted_role(role_arn, workload_identity::principal(kind), std::nullopt);
    } catch (const AwsError&) {
        throw WorkloadCredentialError::untrusted_role(std::string(role_arn));
    }
}

models::workload::AdmittedRole Sessions::admit(std::string_view role_arn,
                                          models::workload::WorkloadKind kind) const {
    const auto role = admitted_role(role_arn, kind);
    return {role.arn, role.id};
}

models::workload::WorkloadCredentials Sessions::issue(const models::workload::WorkloadGrant& grant) {
    auto role = admitted_role(grant.role_arn, grant.kind);
    try {
        validation::validate_name(grant.session_name, 64);
    } catch (const AwsError& error) {
        throw WorkloadCredentialError::other(error.message);
    }
    service_sessions::ServiceSessionRequest request;
    request.workload = models::workload::WorkloadBinding{grant.kind, grant.workload_arn};
    request.session_name = grant.session_name;
    request.duration = std::min(role.max_session_duration, grant.duration_seconds);
    request.role = std::move(role);
    try {
        return workload_sessions::credentials(store_service_session(request));
    } catch (const AwsError& error) {
        throw workload_sessions::issue_error(error, grant.role_arn);
    }
}

void Sessions::revoke(std::string_view access_key_id) {
    try {
        state_.catalog().transact(
            [&](catalog::IamState& state) { state.sessions.erase(std::string(access_key_id)); });
    } catch (const AwsError& error) {
        throw WorkloadCredentialError::other(error.message);
    }
}

std::optional<Region> Sessions::region(std::string_view access_key_id) const {
    std::optional<sessions::RoleSession> found;
    try {
        found = session(access_key_id);
    } catch (const AwsError&) {
        return std::nullopt;
    }
    if (!found || found->expires <= state_.clock()->now() || !found->workload) return std::nullopt;
    return workload_sessions::arn_region(found->workload->arn);
}

}  // namespace quoravin::services::iam::directory
