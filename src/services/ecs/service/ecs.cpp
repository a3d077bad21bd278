#include "services/ecs/service/ecs.hpp"

#include <utility>

#include "services/ecs/balancing/component.hpp"
#include "services/ecs/catalog/component.hpp"
#include "services/ecs/clusters/component.hpp"
#include "services/ecs/replicas/component.hpp"
#include "services/ecs/tasks/component.hpp"
#include "services/ecs/tasks/passes.hpp"

namespace quoravin::services::ecs {

EcsComponents::EcsComponents(std::string account, ids::IdSourceHandle ids, clock::ClockHandle clock,
                             std::shared_ptr<clients::containers::Containers> containers,
                             images::ImageResolutionHandle images,
                             background::BackgroundHandle background)
    : account_(std::move(account)),
      ids_(std::move(ids)),
      clock_(std::move(clock)),
      containers_(std::move(containers)),
      images_(std::move(images)),
      background_(std::move(background)),
      state_(clock_),
      runtime_(containers_, images_, state_, clock_, runtime::RelaySettings{}),
      passes_(std::make_unique<tasks::Passes>()),
      gate_(std::make_shared<tasks::StartGate>()) {}

EcsComponents::~EcsComponents() = default;

}  // namespace quoravin::services::ecs

namespace quoravin::services::ecs::service {

Ecs::Ecs(std::string account, ids::IdSourceHandle ids, clock::ClockHandle clock,
         std::shared_ptr<clients::containers::Containers> containers,
         images::ImageResolutionHandle images, background::BackgroundHandle background)
    : EcsComponents(std::move(account), std::move(ids), std::move(clock), std::move(containers),
                    std::move(images), std::move(background)),
      clusters_(std::make_unique<clusters::Clusters>(*this)),
      definitions_(std::make_unique<catalog::TaskDefinitions>(*this)),
      tasks_(std::make_unique<tasks::Tasks>(*this)),
      services_(std::make_unique<replicas::Services>(*this)),
      balancers_(std::make_unique<balancing::Balancers>(*this)) {
    components_.clusters = clusters_.get();
    components_.definitions = definitions_.get();
    components_.tasks = tasks_.get();
    components_.services = services_.get();
    components_.balancers = balancers_.get();
}

Ecs::~Ecs() = default;

Ecs& Ecs::with_observability(std::shared_ptr<const observability::Observability> hub) {
    state_.observe(std::move(hub));
    return *this;
}

Ecs& Ecs::with_task_credentials(std::shared_ptr<credentials::TaskCredentials> credentials) {
    task_credentials_ = std::move(credentials);
    runtime_.with_task_credentials(task_credentials_);
    return *this;
}

Ecs& Ecs::with_relay(runtime::RelaySettings relay) {
    runtime_ = runtime::TaskRuntime(containers_, images_, state_, clock_, std::move(relay));
    runtime_.with_task_credentials(task_credentials_);
    runtime_.with_efs(efs_);
    runtime_.with_role_check(role_check_);
    runtime_.with_local_registry(registry_);
    runtime_.with_database_ports(database_ports_);
    return *this;
}

Ecs& Ecs::with_alb(std::shared_ptr<invocation::ServiceTargets> alb) {
    alb_ = std::move(alb);
    return *this;
}

Ecs& Ecs::with_efs(std::shared_ptr<const invocation::FileSystemMounts> efs) {
    efs_ = std::move(efs);
    runtime_.with_efs(efs_);
    return *this;
}

Ecs& Ecs::with_role_check(runtime::RoleCheck check) {
    role_check_ = std::move(check);
    runtime_.with_role_check(role_check_);
    return *this;
}

Ecs& Ecs::with_local_registry(std::uint16_t registry_port) {
    registry_ = runtime::LocalRegistry{registry_port, models::account::AccountId(account_)};
    runtime_.with_local_registry(registry_);
    return *this;
}

Ecs& Ecs::with_reserved_ports(std::set<std::uint16_t> ports) {
    reserved_ports_ = std::move(ports);
    return *this;
}

Ecs& Ecs::with_database_ports(std::shared_ptr<const invocation::DatabasePorts> ports) {
    database_ports_ = std::move(ports);
    runtime_.with_database_ports(database_ports_);
    return *this;
}

void Ecs::hold_starts() { gate_->hold(); }

void Ecs::release_starts() { gate_->release(); }

void Ecs::host_cleared(bool clear) { runtime_.host_cleared(clear); }

void Ecs::stop(std::chrono::milliseconds deadline) {
    gate_->close();
    runtime_.stop(deadline);
}

}  // namespace quoravin::services::ecs::service
