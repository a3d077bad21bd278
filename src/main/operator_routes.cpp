#include "main/operator_routes.hpp"

#include "main/assembly.hpp"
#include "main/foundation.hpp"
#include "main/partitions_wiring.hpp"
#include "routes/admin/administration.hpp"
#include "routes/ec2/console.hpp"
#include "routes/ec2/events.hpp"
#include "routes/ec2/instance_routes.hpp"
#include "routes/ec2/quoravin.hpp"
#include "routes/gateway/gateway.hpp"
#include "routes/gateway/replies.hpp"
#include "routes/iam/descriptor.hpp"
#include "routes/partitions.hpp"
#include "routes/workload_credentials/workload_credentials.hpp"
#include "services/acm/certificate_manager.hpp"
#include "services/ec2/ec2.hpp"
#include "services/ecs/credentials/credentials.hpp"
#include "services/ecs/service/ecs.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/policy_generation/policy_generation.hpp"
#include "services/observability/audit_history.hpp"

namespace quoravin {

namespace {

using services::iam::directory::Iam;

// The region partitions' route, and the admission every other call passes first.
void partitions(OperatorWiring& wiring) {
    attach_partitions(wiring.gateway, wiring.foundation, wiring.assembly.shared.find<Iam>(),
                      wiring.assembly.services);
}

// The routes of the account root, verified by its signature for IAM.
std::string root_signing_name() { return std::string(routes::iam::name); }

// Policies generated from the audit trail; without IAM the route answers 404.
void policy_generation(OperatorWiring& wiring) {
    const auto iam = wiring.assembly.shared.find<Iam>();
    std::shared_ptr<const models::policy_generation::PolicyGenerator> generator;
    if (iam) {
        generator = std::make_shared<const services::iam::policy_generation::PolicyGeneration>(
            iam,
            std::make_shared<const services::observability::audit_history::JournalHistory>(
                wiring.foundation.observability),
            wiring.foundation.clock);
    }
    wiring.gateway.with_admitted_route(
        {std::string(routes::admin::policy_generation_path), false,
         routes::admin::policy_generation(std::move(generator), iam, root_signing_name())});
}

// The hub's status and the redrive of one event.
void observability_administration(OperatorWiring& wiring) {
    auto answer = routes::admin::observability_administration(
        wiring.foundation.observability, wiring.assembly.shared.find<Iam>(), root_signing_name());
    wiring.gateway.with_admitted_route(
        {std::string(routes::admin::observability_status_path), false, answer});
    wiring.gateway.with_admitted_route(
        {std::string(routes::admin::observability_redrive_prefix), true, std::move(answer)});
}

// An instance's job history and its console, when EC2 runs; both check their callers
// themselves, their signatures first.
void ec2_instances(OperatorWiring& wiring) {
    const auto ec2 = wiring.assembly.shared.find<services::ec2::Ec2>();
    if (!ec2) return;
    const routes::ec2::quoravin::Access access{wiring.assembly.shared.find<Iam>(),
                                               wiring.foundation.config.iam.enforcement};
    auto events = std::make_shared<routes::ec2::quoravin::InstanceEventsRoute>(
        ec2->regions(), ec2->ledger(), access);
    events->with_observability(wiring.foundation.observability);
    std::shared_ptr<routes::ec2::quoravin::InstanceConsoleRoute> console;
    if (ec2->consoles()) {
        console = std::make_shared<routes::ec2::quoravin::InstanceConsoleRoute>(
            ec2->regions(), ec2->consoles(), access);
        console->with_observability(wiring.foundation.observability);
    }
    wiring.gateway.with_admitted_route(
        {std::string(routes::ec2::quoravin::instances_prefix), true,
         routes::ec2::quoravin::instance_routes(std::move(events), std::move(console))});
}

// The task-role credentials of ECS tasks, which their relays carry here, when workloads are on:
// matched before the gateway, so neither authenticated, audited nor captured.
void workload_credentials(OperatorWiring& wiring) {
    const auto ecs = wiring.assembly.shared.find<services::ecs::service::Ecs>();
    if (!ecs || !ecs->task_credentials()) return;
    wiring.fixed.family(std::string(services::ecs::credentials::route_prefix),
                        routes::workload_credentials::handler(ecs->task_credentials()));
}

constexpr std::string_view trust_root_path = "/_quoravin/acm/trust-root.pem";

// The local certificate authority's certificate, for clients to trust what ACM issues: GET only
// (405 for any other method), unsigned, matched before the gateway; when ACM runs.
void acm_trust_root(OperatorWiring& wiring) {
    const auto acm = wiring.assembly.shared.find<services::acm::CertificateManager>();
    if (!acm) return;
    wiring.fixed.route(std::string(trust_root_path),
                       [acm, ids = wiring.foundation.ids](routes::server::HttpRequest& request) {
                           routes::server::HttpResponse out;
                           if (request.method != "GET") {
                               out.status = 405;
                               return out;
                           }
                           try {
                               out.headers = {{"content-type", "application/x-pem-file"}};
                               out.body = acm->trust_root();
                           } catch (const AwsError& error) {
                               return routes::server::HttpResponse::from(
                                   routes::gateway::gateway_error(error, ids->uuid()));
                           }
                           return out;
                       });
}

// Every operator route: one line each. The health route is the gateway's own: it is answered
// before admission, from what the gateway already holds.
// clang-format off
constexpr OperatorRoute operator_routes[] = {
    {routes::partitions::partitions_path, partitions},
    {routes::admin::policy_generation_path, policy_generation},
    {"/_quoravin/observability/", observability_administration},
    {routes::ec2::quoravin::instances_prefix, ec2_instances},
    {services::ecs::credentials::route_prefix, workload_credentials},
    {trust_root_path, acm_trust_root},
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
