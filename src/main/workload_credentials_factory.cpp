/*
 * Turns the workloads setting into a credential source, or into nothing when it is off.
 */
#include "main/workload_credentials_factory.hpp"

#include "main/foundation.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/sessions/component.hpp"

namespace quoravin {

std::optional<services::workload_identity::WorkloadCredentialSource> workload_credentials(
    const Foundation& foundation, std::shared_ptr<services::iam::directory::Iam> iam) {
    const auto* on = std::get_if<models::config::WorkloadsConfig::On>(
        &foundation.config.iam.workloads.credentials);
    if (on == nullptr) return std::nullopt;
    // Taken before iam is moved from. The pointer built below aims at this component but shares
    // ownership of the whole directory, keeping both alive.
    auto& sessions = iam->sessions();
    return services::workload_identity::WorkloadCredentialSource{
        on->endpoint_url.text(),
        std::shared_ptr<services::workload_identity::WorkloadSessions>(std::move(iam), &sessions)};
}

}  // namespace quoravin
