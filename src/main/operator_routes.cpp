#include "main/operator_routes.hpp"

#include "main/assembly.hpp"
#include "main/foundation.hpp"
#include "main/partitions_wiring.hpp"
#include "routes/gateway/gateway.hpp"
#include "routes/gateway/health.hpp"
#include "routes/partitions.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/policy_generation/policy_generation.hpp"
#include "services/observability/audit_history.hpp"

namespace quoravin {

namespace {

using services::iam::directory::Iam;

// The region partitions' route, and the admission every other call passes first.
void partitions(OperatorWiring& wiring) {
    attach_partitions(wiring.gateway, wiring.foundation, wiring.assembly.shared.find<Iam>());
}

// Policies generated from the audit trail; without IAM the route answers 404.
void policy_generation(OperatorWiring& wiring) {
    const auto iam = wiring.assembly.shared.find<Iam>();
    if (!iam) return;
    const auto& hub = wiring.foundation.observability;
    wiring.gateway.with_policy_generation(
        std::make_shared<const services::iam::policy_generation::PolicyGeneration>(
            iam,
            std::make_shared<const services::observability::audit_history::JournalHistory>(hub),
            wiring.foundation.clock));
}

// Every operator route: one line each. The health route and the observability administration
// ("/_quoravin/observability/…") are the gateway's own: it answers them from what it already
// holds.
// clang-format off
constexpr OperatorRoute operator_routes[] = {
    {routes::partitions::partitions_path, partitions},
    {routes::gateway::policy_generation_path, policy_generation},
};
// clang-format on

}  // namespace

void attach_operator_routes(routes::gateway::GatewayRoute& gateway, const Foundation& foundation,
                            const Assembly& assembly) {
    routes::server::Router fixed;
    OperatorWiring wiring{gateway, fixed, foundation, assembly};
    for (const auto& route : operator_routes) route.wire(wiring);
    gateway.with_routes(std::move(fixed));
}

}  // namespace quoravin
