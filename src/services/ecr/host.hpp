// RegistryHost: the container that stores ECR's image data, a registry speaking the Docker
// Registry HTTP API V2. `ensure` makes sure, once per process, that it exists, runs and answers
// before anything touches image data; nothing at start-up starts it. It runs on the host's
// network, listening on 127.0.0.1 only, so pushes, pulls and the emulator's own client stay on
// loopback. Built once by the assembly and shared; `ensure` may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "clients/containers.hpp"
#include "clients/probe/probe.hpp"
#include "clients/timer/timer.hpp"
#include "models/config/config.hpp"

namespace quoravin::services::ecr::host {

inline constexpr std::string_view container_name = "quoravin-ecr-registry";
inline constexpr std::string_view volume_name = "quoravin-ecr-registry-data";
inline constexpr std::string_view storage_path = "/var/lib/registry";
// Readiness probes before the registry is given up on, a pause apart.
inline constexpr std::uint32_t default_attempts = 120;
inline constexpr std::chrono::milliseconds probe_pause{250};
inline constexpr std::string_view version_check = "GET /v2/ HTTP/1.0\r\n\r\n";

class RegistryHost {
  public:
    RegistryHost(std::shared_ptr<clients::containers::Containers> containers,
                 std::shared_ptr<const clients::probe::PortProbe> probe,
                 std::shared_ptr<const clients::timer::Timer> timer,
                 const models::config::EcrConfig& config,
                 std::uint32_t attempts = default_attempts);

    // The registry's container: its image, storage volume, label, and the environment that
    // enables deletion and binds it to 127.0.0.1 on the configured port, on the host's network.
    clients::containers::ContainerSpec spec() const;

    // Nothing once the registry has answered; else inspects the container, runs it when absent or
    // starts it when stopped, and probes it until it answers. Throws "InternalFailure" (500): the
    // adapter's message, or "the ECR registry did not answer on port {port}". Only a success is
    // remembered: after a failure the next call starts over.
    void ensure() const;

    std::uint16_t port() const { return port_; }

  private:
    void initialise() const;

    std::string image_;
    std::shared_ptr<clients::containers::Containers> containers_;
    std::shared_ptr<const clients::probe::PortProbe> probe_;
    std::shared_ptr<const clients::timer::Timer> timer_;
    std::uint32_t attempts_;
    std::uint16_t port_;
    mutable std::mutex initialising_;
    mutable std::atomic<bool> started_{false};
};

}  // namespace quoravin::services::ecr::host
