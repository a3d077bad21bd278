#include "services/ecr/host.hpp"

#include "clients/client_error.hpp"
#include "models/error.hpp"

namespace quoravin::services::ecr::host {

namespace {

using clients::containers::ContainerState;

}  // namespace

RegistryHost::RegistryHost(std::shared_ptr<clients::containers::Containers> containers,
                           std::shared_ptr<const clients::probe::PortProbe> probe,
                           std::shared_ptr<const clients::timer::Timer> timer,
                           const models::config::EcrConfig& config, std::uint32_t attempts)
    : image_(config.registry_image),
      containers_(std::move(containers)),
      probe_(std::move(probe)),
      timer_(std::move(timer)),
      attempts_(attempts),
      port_(config.registry_port) {}

clients::containers::ContainerSpec RegistryHost::spec() const {
    auto spec = clients::containers::ContainerSpec::make(std::string(container_name), image_);
    spec.env = {{"REGISTRY_STORAGE_DELETE_ENABLED", "true"},
                {"REGISTRY_HTTP_ADDR", "127.0.0.1:" + std::to_string(port_)}};
    spec.network = "host";
    spec.volumes.push_back({std::string(volume_name), std::string(storage_path)});
    spec.labels.emplace_back("quoravin.service", "ecr");
    return spec;
}

void RegistryHost::ensure() const {
    if (started_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(initialising_);
    if (started_.load(std::memory_order_relaxed)) return;
    initialise();
    started_.store(true, std::memory_order_release);
}

void RegistryHost::initialise() const {
    try {
        const auto found = containers_->inspect(std::string(container_name));
        switch (found.state.kind) {
            case ContainerState::Kind::Running:
                break;
            case ContainerState::Kind::Absent:
                containers_->run(spec());
                break;
            case ContainerState::Kind::Created:
            case ContainerState::Kind::Exited:
                containers_->start(found.id);
                break;
        }
    } catch (const clients::ClientError& error) {
        throw error.to_aws_error();
    }
    for (std::uint32_t attempt = 1; attempt <= attempts_; ++attempt) {
        if (attempt > 1) timer_->sleep(probe_pause);
        if (probe_->answers("127.0.0.1", port_, version_check)) return;
    }
    throw AwsError("InternalFailure",
                   "the ECR registry did not answer on port " + std::to_string(port_), 500);
}

}  // namespace quoravin::services::ecr::host
