#include "main/rds_factory.hpp"

#include "clients/docker/docker_cli.hpp"
#include "clients/net/free_ports.hpp"
#include "clients/probe/probe.hpp"
#include "main/foundation.hpp"
#include "main/container_owner.hpp"
#include "main/reserved_ports.hpp"
#include "routes/rds/descriptor.hpp"
#include "routes/rds/rds_endpoint.hpp"
#include "services/ecs/service/ecs.hpp"
#include "services/observability/observability.hpp"
#include "services/rds/service.hpp"

namespace quoravin {

namespace {

// One readiness probe of a database port waits at most this long.
constexpr std::chrono::seconds database_probe_limit{2};

}  // namespace

BuiltService rds(Build& build) {
    const auto& foundation = *build.foundation;
    // The database images are built locally; nothing is pulled.
    services::rds::runtime::RuntimeParts parts{
        std::make_shared<clients::docker::DockerCli>(foundation.config.docker_binary),
        std::make_shared<clients::probe::TcpProbe>(database_probe_limit),
        std::make_shared<clients::net::KernelPorts>(),
        foundation.pace,
        foundation.config.rds.endpoint_host,
        container_owner(foundation.config.data_dir)};
    // Its state lives in memory only: a restart starts with no instances.
    auto service = std::make_shared<services::rds::service::Rds>(
        std::string(foundation.account.as_str()), foundation.ids, foundation.clock,
        foundation.config.rds,
        services::rds::service::RdsRuntime{std::move(parts), foundation.background});
    if (foundation.observability) service->with_observability(foundation.observability);
    service->with_reserved_ports(reserved_ports(build));
    service->start();
    build.shared.keep(service);
    // No task may take a port an instance holds, running or stopped; ECS is built before RDS.
    if (auto ecs = build.shared.find<services::ecs::service::Ecs>()) {
        ecs->with_database_ports(service);
    }
    return {std::string(routes::rds::name),
            std::make_shared<routes::rds::RdsEndpoint>(service),
            {},
            [service](models::service::Stopping stage, const models::service::Serving& serving) {
                if (stage == models::service::Stopping::drained) service->stop(serving.drain_grace);
            }};
}

}  // namespace quoravin
