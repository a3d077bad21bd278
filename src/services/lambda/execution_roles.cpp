// The execution-role credentials of the Lambda service: role admission, the reserved
// environment names, the credentials handed to each invocation's container and their
// revocation.
#include "services/lambda/execution_roles.hpp"

namespace quoravin::services::lambda {

using models::workload::WorkloadCredentialError;
using models::workload::WorkloadKind;

std::optional<std::string> ExecutionRoles::admit_role(std::string_view role) const {
    if (!state_.workload) return std::nullopt;
    try {
        return state_.workload->sessions->admit(role, WorkloadKind::Lambda).role_id;
    } catch (const WorkloadCredentialError& failure) {
        throw credentials::admission_failure(failure);
    }
}

void ExecutionRoles::check_reserved(const std::map<std::string, std::string>& variables) const {
    if (state_.workload) credentials::refuse_reserved(variables);
}

pool::RuntimeTarget ExecutionRoles::credentialed(const LambdaFunction& function,
                                         pool::RuntimeTarget target) const {
    if (!state_.workload) return target;
    std::string role_id;
    try {
        role_id = state_.workload->sessions->admit(function.role, WorkloadKind::Lambda).role_id;
    } catch (const WorkloadCredentialError& failure) {
        throw credentials::assumption_failure(function.role, failure);
    }
    // The role was deleted and made again under the same name since the function named it.
    if (function.role_id && *function.role_id != role_id) {
        throw credentials::assumption_failure(function.role,
                                              WorkloadCredentialError::replaced_role(function.role));
    }
    const auto lease = state_.leases->lease(function, role_id, [&] {
        std::optional<std::string> qualifier;
        if (function.version != models::lambda::latest_version) qualifier = function.version;
        state_.resolve(Region(function.region), FunctionRef{function.name, std::move(qualifier)});
    });

    const auto& issued = lease->credentials;
    auto& spec = target.spec;
    spec.env.emplace_back("AWS_ACCESS_KEY_ID", issued.access_key_id);
    spec.env.emplace_back("AWS_SECRET_ACCESS_KEY", issued.secret_access_key);
    spec.env.emplace_back("AWS_SESSION_TOKEN", issued.session_token);
    spec.env.emplace_back("AWS_ENDPOINT_URL", state_.workload->endpoint_url);
    spec.hosts.emplace_back(std::string(models::workload::container_host),
                            std::string(models::workload::container_host_address));
    // A new lease makes a new revision, so the pool replaces the container holding the old
    // credentials; while the lease is reused the warm container stays.
    target.revision += "#" + lease->id;
    return target;
}

void ExecutionRoles::revoke_leases(const std::string& function_arn,
                           const std::optional<std::string>& version) const {
    if (state_.leases) state_.leases->revoke(function_arn, version);
}

}  // namespace quoravin::services::lambda
