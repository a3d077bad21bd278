/*
 * Starts the registry container on demand and tells by a random identity in its answers whether
 * the one replying is the one this object ran. Callers enter through ensure, which leaves the work
 * to initialise: replace the container, then poll answers. After lost, the next ensure takes the
 * slow path again; stop closes it for good. started_ can be read without the lock, while ran_ and
 * stopped_ are touched under initialising_.
 */
#include "services/ecr/host.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include <spdlog/spdlog.h>

#include "clients/client_error.hpp"
#include "models/digest.hpp"
#include "models/error.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::ecr::host {

namespace {

using clients::containers::ContainerState;

// 32 lower-case hexadecimal digits from the kernel's random source.
std::string fresh_identity() {
    // Each byte gives two digits, so the first 32 are exactly the 16 random bytes; the zeroed rest
    // of the digest is cut off.
    models::digest::Digest bytes{};
    services::ids::random_bytes(bytes.data(), 16);
    return models::digest::hex(bytes).substr(0, 32);
}

}  // namespace

// Members are built in the order the class declares them, so socket_directory_, owner_ and
// container_ must stay declared before the paths and names made from them.
RegistryHost::RegistryHost(std::shared_ptr<clients::containers::Containers> containers,
                           std::shared_ptr<const clients::probe::PortProbe> probe,
                           std::shared_ptr<const clients::timer::Timer> timer,
                           const models::config::EcrConfig& config, std::string owner,
                           std::string socket_directory, std::string user, std::uint32_t attempts)
    : image_(config.registry_image),
      containers_(std::move(containers)),
      probe_(std::move(probe)),
      timer_(std::move(timer)),
      attempts_(attempts),
      port_(config.registry_port),
      socket_directory_(std::move(socket_directory)),
      socket_path_(socket_directory_ + "/" + std::string(socket_name)),
      user_(std::move(user)),
      owner_(std::move(owner)),
      container_(std::string(container_prefix) + owner_),
      volume_(container_ + std::string(volume_suffix)),
      identity_(fresh_identity()) {}

clients::containers::ContainerSpec RegistryHost::spec() const {
    auto spec = clients::containers::ContainerSpec::make(container_, image_);
    // The registry reads REGISTRY_HTTP_HEADERS_{NAME} as a header it adds to every answer.
    spec.env = {{"REGISTRY_STORAGE_DELETE_ENABLED", "true"},
                {"REGISTRY_HTTP_NET", "unix"},
                {"REGISTRY_HTTP_ADDR", std::string(socket_mount) + "/" + std::string(socket_name)},
                {"REGISTRY_HTTP_HEADERS_" + std::string(identity_header), "[" + identity_ + "]"}};
    spec.network = "host";
    spec.user = user_;
    spec.volumes.push_back({volume_, std::string(storage_path)});
    spec.mounts.push_back({socket_directory_, std::string(socket_mount)});
    spec.labels.emplace_back("quoravin.service", "ecr");
    spec.labels.emplace_back("quoravin.owner", owner_);
    return spec;
}

void RegistryHost::ensure() const {
    if (started_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(initialising_);
    if (started_.load(std::memory_order_relaxed)) return;
    if (stopped_) throw AwsError("InternalFailure", "the ECR registry is stopped", 500);
    // Without suspicion the registry is run at once, unprobed; after lost it is probed first and
    // kept if it answers. The exchange clears the flag either way, so a start that fails here is
    // followed by a full one.
    if (!suspect_.exchange(false) || !answers()) initialise();
    started_.store(true, std::memory_order_release);
}

void RegistryHost::lost() const {
    // Set before started_ is cleared: the other way round, an ensure in between would see no
    // suspicion and replace a registry that may still answer.
    suspect_.store(true);
    started_.store(false, std::memory_order_release);
}

void RegistryHost::stop() const {
    std::lock_guard lock(initialising_);
    stopped_ = true;
    started_.store(false, std::memory_order_release);
    // Cleared before the removal, so a second stop does nothing even when this removal fails.
    if (!std::exchange(ran_, false)) return;
    try {
        containers_->remove(container_);
    } catch (const std::exception& error) {
        spdlog::warn("cannot remove the ECR registry's container {}: {}", container_, error.what());
        return;
    }
    std::error_code ignored;
    std::filesystem::remove(socket_path_, ignored);
}

bool RegistryHost::answers() const {
    const auto identity = std::string(identity_header) + ": " + identity_;
    return probe_->socket_head_has(socket_path_, version_check, identity);
}

void RegistryHost::initialise() const {
    try {
        const auto found = containers_->inspect(container_);
        // One left by an earlier start answers with that start's identity; the images stay in
        // the volume.
        if (found.state.kind != ContainerState::Kind::Absent) containers_->remove(found.id);
        // The registry does not listen where a socket file is left.
        std::error_code ignored;
        std::filesystem::remove(socket_path_, ignored);
        containers_->run(spec());
        // Noted before the probes, so that stop also removes a container that ran but did not
        // answer.
        ran_ = true;
    } catch (const clients::ClientError& error) {
        throw error.to_aws_error();
    }
    // No pause precedes the first probe: 120 attempts sleep 119 times 250 ms, about 30 seconds,
    // while ensure holds the lock and other callers wait.
    for (std::uint32_t attempt = 1; attempt <= attempts_; ++attempt) {
        if (attempt > 1) timer_->sleep(probe_pause);
        if (answers()) return;
    }
    throw AwsError("InternalFailure", "the ECR registry did not answer on its socket", 500);
}

}  // namespace quoravin::services::ecr::host
