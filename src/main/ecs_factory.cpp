#include "main/ecs_factory.hpp"

#include <unistd.h>

#include "clients/docker/docker_cli.hpp"
#include "main/container_logs.hpp"
#include "main/ecr_factory.hpp"
#include "main/engine_client.hpp"
#include "main/environment.hpp"
#include "main/foundation.hpp"
#include "main/container_owner.hpp"
#include "main/reserved_ports.hpp"
#include "main/schedulers.hpp"
#include "main/target_policies.hpp"
#include "main/workload_credentials_factory.hpp"
#include "models/ecr/reference.hpp"
#include "routes/ecs/descriptor.hpp"
#include "routes/ecs/ecs_endpoint.hpp"
#include "services/ecr/resolution.hpp"
#include "services/ecs/catalog/component.hpp"
#include "services/ecs/credentials/credentials.hpp"
#include "services/ecs/replicas/component.hpp"
#include "services/ecs/service/ecs.hpp"
#include "services/ecs/tasks/leftovers.hpp"
#include "services/efs/efs.hpp"
#include "services/elbv2/components.hpp"
#include "services/elbv2/elbv2.hpp"
#include "services/iam/directory.hpp"
#include "services/invocation/file_system_mounts.hpp"
#include "services/invocation/service_targets.hpp"
#include "services/observability/observability.hpp"

namespace quoravin {

BuiltService ecs(Build& build) {
    const auto& foundation = *build.foundation;
    auto images = build.shared.need<services::ecr::resolution::EcrImages>("ECR");
    // Task images from the local registry are pulled from it with its login; any other on a
    // client configuration of the server's own, anonymously unless the container definition
    // names registry credentials, never with the logins of the server's user.
    auto engine = std::make_shared<clients::docker::DockerCli>(
        foundation.config.docker_binary,
        models::ecr::local_prefix(foundation.config.ecr.registry_port), engine_pulls(build),
        outside_pulls(foundation.config.data_dir));
    auto containers = captured_containers(build, engine);
    // Its state lives in memory only, so there is nothing to load.
    auto service = std::make_shared<services::ecs::service::Ecs>(
        std::string(foundation.account.as_str()), foundation.ids, foundation.clock,
        std::move(containers), std::move(images), foundation.background);
    if (foundation.observability) service->with_observability(foundation.observability);
    // The task definitions are held in memory, within a bound of their own.
    service->definitions().bound_held_bytes(
        positive_setting(read_environment("QUORAVIN_ECS_DEFINITIONS_MAX_BYTES"),
                         "QUORAVIN_ECS_DEFINITIONS_MAX_BYTES",
                         services::ecs::catalog::TaskDefinitions::default_bound));
    service->with_reserved_ports(reserved_ports(build));
    // Services put their tasks behind ELBv2's target groups; its registration comes first.
    auto alb = build.shared.need<services::elbv2::Elbv2>("ELBv2");
    service->with_alb(std::shared_ptr<services::invocation::ServiceTargets>(alb, &alb->targets()));
    // Relays run as the server's own user, so that the server reaches their sockets.
    services::ecs::runtime::RelaySettings relay;
    relay.image = foundation.config.ecs.relay_image;
    relay.root = std::filesystem::absolute(foundation.config.data_dir) / "ecs" / "relay";
    relay.staging = std::filesystem::absolute(foundation.config.data_dir) / "ecs" / "volumes";
    relay.user = std::to_string(::getuid()) + ":" + std::to_string(::getgid());
    relay.owner = container_owner(foundation.config.data_dir);
    service->with_relay(relay);
    // Task volumes are bind mounts of EFS's directories (its factory runs before this one).
    if (auto efs = build.shared.find<services::efs::Efs>()) service->with_efs(std::move(efs));
    // With workloads on, tasks with a task role get its credentials from the table, which the
    // credentials route serves; nothing runs on the host for it until a task starts.
    auto iam = build.shared.need<services::iam::directory::Iam>("IAM");
    // Registry credentials are read from Secrets Manager as the execution role. Under
    // enforcement a task's images of the account's registry (in every form it is named) are
    // pulled only as its execution role may, or without one as its launcher may, and its
    // awslogs output is written and its registry credentials are read only as its execution
    // role may: each as the acting decision decides it, the target's own policy (the
    // repository's, the log group's, the secret's) joining as its service joins it for a direct
    // call.
    // (Secrets Manager, built later, hands itself over: Ecs::with_registry_secrets.)
    services::ecs::runtime::ExecutionAccess access;
    access.registry =
        models::ecr::AccountRegistry{foundation.account, foundation.config.ecr.registry_port};
    access.authority = acting_authority(build);
    service->with_execution_access(std::move(access));
    if (auto source = workload_credentials(foundation, iam)) {
        service->with_task_credentials(
            std::make_shared<services::ecs::credentials::TaskCredentials>(
                std::move(*source), foundation.ids, foundation.clock));
    }
    // What a killed server left (its task containers, relays, relay directories and staged
    // binds) goes in the background, asking the engine off the start; tasks launched meanwhile
    // are recorded at once and start once it is gone.
    service->hold_starts();
    foundation.background->submit([service, engine, relay] {
        const auto removed =
            services::ecs::tasks::remove_leftovers(*engine, relay.owner, relay.root, relay.staging);
        service->host_cleared(removed.all);
        service->release_starts();
    });
    build.shared.keep(service);
    auto endpoint = std::make_shared<routes::ecs::EcsEndpoint>(service);
    // A launch hands its definition's roles to the tasks, so the caller must be allowed to pass
    // them under enforcement.
    endpoint->with_role_access(
        routes::ecs::RoleAccess(std::move(iam), foundation.config.iam.enforcement));
    build.shared.keep(endpoint);
    // Services are reconciled every 10 s in every configured region, from the server's start.
    auto start = [foundation = build.foundation, service](const models::service::Serving&) {
        schedule(*foundation, foundation->regions.regions(),
                 [service](const Region& region) { service->services().reconcile(region); });
    };
    // Tasks live in memory only: none outlives the server, so its stop ends their containers.
    auto stop = [service](models::service::Stopping stage,
                          const models::service::Serving& serving) {
        if (stage == models::service::Stopping::drained) service->stop(serving.drain_grace);
    };
    return {std::string(routes::ecs::name), endpoint, std::move(start), std::move(stop)};
}

}  // namespace quoravin
