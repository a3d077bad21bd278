// The workload credentials factory: what Lambda and ECS receive to obtain their roles'
// credentials, when the "workloads" entry of the "iam" section switches them on. Runs once
// during assembly.
#pragma once

#include <memory>
#include <optional>

#include "services/workload_identity/workload_sessions.hpp"

namespace quoravin {

struct Foundation;

namespace services::iam::directory {
class Iam;
}

// Nothing when workloads are off; else the configured endpoint URL with the IAM directory as
// the issuer of workload sessions.
std::optional<services::workload_identity::WorkloadCredentialSource> workload_credentials(
    const Foundation& foundation, std::shared_ptr<services::iam::directory::Iam> iam);

}  // namespace quoravin
