// The gateway's side of the region partitions: the operator route over the foundation's
// registry, which lets in only the root that IAM verifies, and the client admission with the
// configured source blocks. Runs once, in the gateway step of the start.
#pragma once

#include <memory>

namespace quoravin {

struct Foundation;

namespace routes::gateway {
class GatewayRoute;
}

namespace services::iam::directory {
class Iam;
}

namespace models::service {
class ServiceRegistry;
}

// IAM places a caller signed with a workload session in its workload's region. Without IAM
// nobody can be verified, so the operator route refuses every caller. The admission lets the
// callers of the services that `services` describes as global or unpartitioned pass. Throws
// Failure when the source blocks of the configuration are refused.
void attach_partitions(routes::gateway::GatewayRoute& gateway, const Foundation& foundation,
                       std::shared_ptr<const services::iam::directory::Iam> iam,
                       const models::service::ServiceRegistry& services);

}  // namespace quoravin
