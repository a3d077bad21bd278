/*
 * Builds the ECS components over one shared state and hands the optional peers to the parts that
 * use them. The constructor creates the components in dependency order, closes the one cycle among
 * them with a wiring call, then fills the base's component table with plain pointers. Peers the
 * task runtime needs are kept in shared_ as well as passed on, so that a rebuilt runtime can be
 * given them again. Control of starts goes through the gate of the tasks component, and shutdown
 * uses that gate before it touches the runtime.
 */
#include "services/ecs/service/ecs.hpp"

#include <utility>

#include "services/ecs/balancing/component.hpp"
#include "services/ecs/catalog/component.hpp"
#include "services/ecs/clusters/component.hpp"
#include "services/ecs/replicas/component.hpp"
#include "services/ecs/tasks/component.hpp"

namespace quoravin::services::ecs {

EcsComponents::EcsComponents(std::string account, ids::IdSourceHandle ids, clock::ClockHandle clock,
                             std::shared_ptr<clients::containers::Containers> containers,
                             images::ImageResolutionHandle images,
                             background::BackgroundHandle background)
    : shared_(std::move(account), std::move(ids), std::move(clock), std::move(containers),
              std::move(images), std::move(background)) {}

EcsComponents::~EcsComponents() = default;

}  // namespace quoravin::services::ecs

namespace quoravin::services::ecs::service {

Ecs::Ecs(std::string account, ids::IdSourceHandle ids, clock::ClockHandle clock,
         std::shared_ptr<clients::containers::Containers> containers,
         images::ImageResolutionHandle images, background::BackgroundHandle background)
    : EcsComponents(std::move(account), std::move(ids), std::move(clock), std::move(containers),
                    std::move(images), std::move(background)),
      definitions_(std::make_unique<catalog::TaskDefinitions>(shared_)),
      balancers_(std::make_unique<balancing::Balancers>(shared_)),
      tasks_(std::make_unique<tasks::Tasks>(shared_, *definitions_, *balancers_)),
      clusters_(std::make_unique<clusters::Clusters>(shared_, *tasks_)),
      services_(std::make_unique<replicas::Services>(shared_, *clusters_, *definitions_,
                                                     *balancers_, *tasks_)) {
    // The tasks component is built before the clusters and services, which take it by reference,
    // so it can only learn of them here. Nothing may use the tasks before this call.
    tasks_->wire(*clusters_, *services_);
    // The table holds non-owning pointers. They stay valid for the life of the object because the
    // owning unique_ptr members are const and cannot be reseated.
    components_.clusters = clusters_.get();
    components_.definitions = definitions_.get();
    components_.tasks = tasks_.get();
    components_.services = services_.get();
    components_.balancers = balancers_.get();
}

// Defined here, where the component headers are included, because a unique_ptr needs the complete
// type to destroy what it owns. The components go in reverse order of building, before shared_,
// which lives in the base.
Ecs::~Ecs() = default;

Ecs& Ecs::with_observability(std::shared_ptr<const observability::Observability> hub) {
    shared_.state.observe(std::move(hub));
    return *this;
}

Ecs& Ecs::with_task_credentials(std::shared_ptr<credentials::TaskCredentials> credentials) {
    shared_.task_credentials = std::move(credentials);
    shared_.runtime.with_task_credentials(shared_.task_credentials);
    return *this;
}

Ecs& Ecs::with_relay(runtime::RelaySettings relay) {
    auto& runtime = shared_.runtime;
    // Assigning a new runtime drops the peers given to the old one, so the calls below hand them
    // over again from shared_. This lets the relay be set before or after them; a further peer
    // passed to the runtime needs a line here too.
    runtime = runtime::TaskRuntime(shared_.containers, shared_.images, shared_.state, shared_.clock,
                                   std::move(relay));
    runtime.with_task_credentials(shared_.task_credentials);
    runtime.with_efs(shared_.efs);
    runtime.with_execution_access(shared_.execution);
    runtime.with_database_ports(shared_.database_ports);
    return *this;
}

Ecs& Ecs::with_alb(std::shared_ptr<invocation::ServiceTargets> alb) {
    shared_.alb = std::move(alb);
    return *this;
}

Ecs& Ecs::with_efs(std::shared_ptr<const invocation::FileSystemMounts> efs) {
    shared_.efs = std::move(efs);
    shared_.runtime.with_efs(shared_.efs);
    return *this;
}

Ecs& Ecs::with_execution_access(runtime::ExecutionAccess access) {
    // An access that brings no secrets keeps those already held, so with_registry_secrets may come
    // before or after this call.
    if (!access.secrets) access.secrets = shared_.execution.secrets;
    shared_.execution = std::move(access);
    shared_.runtime.with_execution_access(shared_.execution);
    return *this;
}

Ecs& Ecs::with_registry_secrets(std::shared_ptr<invocation::SecretValues> secrets) {
    shared_.execution.secrets = std::move(secrets);
    shared_.runtime.with_execution_access(shared_.execution);
    return *this;
}

Ecs& Ecs::with_reserved_ports(std::set<std::uint16_t> ports) {
    shared_.reserved_ports = std::move(ports);
    return *this;
}

Ecs& Ecs::with_database_ports(std::shared_ptr<const invocation::DatabasePorts> ports) {
    shared_.database_ports = std::move(ports);
    shared_.runtime.with_database_ports(shared_.database_ports);
    return *this;
}

void Ecs::hold_starts() { tasks_->gate().hold(); }

void Ecs::release_starts() { tasks_->gate().release(); }

void Ecs::host_cleared(bool clear) { shared_.runtime.host_cleared(clear); }

void Ecs::stop(std::chrono::milliseconds deadline) {
    // The gate closes first; otherwise a start could begin while the runtime is already stopping.
    tasks_->gate().close();
    shared_.runtime.stop(deadline);
}

}  // namespace quoravin::services::ecs::service
