#include "main/workload_credentials_factory.hpp"

#include "main/foundation.hpp"
#include "services/iam/directory.hpp"

namespace quoravin {

std::optional<services::workload_identity::WorkloadCredentialSource> workload_credentials(
    const Foundation& foundation, std::shared_ptr<services::iam::directory::Iam> iam) {
    const auto* on = std::get_if<models::config::WorkloadsConfig::On>(
        &foundation.config.iam.workloads.credentials);
    if (on == nullptr) return std::nullopt;
    return services::workload_identity::WorkloadCredentialSource{on->endpoint_url.text(),
                                                                 std::move(iam)};
}

}  // namespace quoravin
