// RegistryHost: the container that stores ECR's image data, a registry speaking the Docker
// Registry HTTP API V2. `ensure` makes sure, once per process, that it exists, runs and answers
// before anything touches image data; nothing at start-up starts it. It listens on no port: only
// on a unix socket in a directory of the server's own (mode 0700, made by the assembly) that is
// bound into the container, so that nothing but the server reaches it; clients reach it through
// the server's front on the registry's public port, which checks their credentials.
// Its container and volume are named after the installation (the owner), so that servers with
// other data directories keep registries of their own. Built once by the assembly and shared;
// `ensure` may be called from any thread.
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

// The container is this prefix and the owner; its volume adds volume_suffix.
inline constexpr std::string_view container_prefix = "quoravin-ecr-registry-";
inline constexpr std::string_view volume_suffix = "-data";
inline constexpr std::string_view storage_path = "/var/lib/registry";
// Where the socket's directory is bound in the container, and the socket's name in it.
inline constexpr std::string_view socket_mount = "/run/quoravin-registry";
inline constexpr std::string_view socket_name = "registry.sock";
// The registry adds this header, with a value new for each start, to every answer: the
// readiness probe tells the container's registry by it from another listener on the port.
inline constexpr std::string_view identity_header = "X-Quoravin-Registry";
// Readiness probes before the registry is given up on, a pause apart.
inline constexpr std::uint32_t default_attempts = 120;
inline constexpr std::chrono::milliseconds probe_pause{250};
inline constexpr std::string_view version_check = "GET /v2/ HTTP/1.0\r\n\r\n";

class RegistryHost {
  public:
    RegistryHost(std::shared_ptr<clients::containers::Containers> containers,
                 std::shared_ptr<const clients::probe::PortProbe> probe,
                 std::shared_ptr<const clients::timer::Timer> timer,
                 const models::config::EcrConfig& config, std::string owner,
                 std::string socket_directory, std::string user,
                 std::uint32_t attempts = default_attempts);

    // The registry's container: its image, storage volume, the socket's directory bound at
    // socket_mount, the user it runs as ("uid:gid", the server's own, so that the socket is the
    // server's to connect to), labels (the service and the owner), and the environment that enables
    // deletion, has it listen on the socket there (and on no port), and names its identity.
    // It keeps the host's network, as every container of the server does, and opens no port
    // on it.
    clients::containers::ContainerSpec spec() const;

    // Nothing once the registry has answered; else removes a container of the name left by an
    // earlier start (its identity is not this start's) and the socket it left, runs it anew on
    // its volume, and probes the socket until the answer to GET /v2/ carries this start's
    // identity. Throws "InternalFailure" (500): the adapter's message, or "the ECR registry did
    // not answer on its socket". Only a success is remembered: after a failure the next call
    // starts over.
    void ensure() const;
    // The registry failed to answer a call (a connection to its socket or an answer broke off):
    // the next `ensure` asks it again, and runs it anew only when it no longer answers with this
    // start's identity (removed by hand, say), so that one failure is not an answer for ever.
    void lost() const;
    // The server stops (no call is served any more): removes the container when this process ran
    // it, keeping its volume, so that the images pushed stay for the next start; nothing when it
    // never ran one. An `ensure` after it throws "InternalFailure" (500) "the ECR registry is
    // stopped". Never throws: a failure to remove it is logged.
    void stop() const;

    // The public port, which clients and repository URIs name.
    std::uint16_t port() const { return port_; }
    // The registry's socket on the host, which only the server uses.
    const std::string& socket_path() const { return socket_path_; }
    const std::string& container_name() const { return container_; }
    const std::string& volume_name() const { return volume_; }

  private:
    void initialise() const;
    // True when the socket answers GET /v2/ with this start's identity.
    bool answers() const;

    std::string image_;
    std::shared_ptr<clients::containers::Containers> containers_;
    std::shared_ptr<const clients::probe::PortProbe> probe_;
    std::shared_ptr<const clients::timer::Timer> timer_;
    std::uint32_t attempts_;
    std::uint16_t port_;
    std::string socket_directory_;
    std::string socket_path_;
    std::string user_;
    std::string owner_;
    std::string container_;
    std::string volume_;
    std::string identity_;
    mutable std::mutex initialising_;
    mutable std::atomic<bool> started_{false};
    // Set by `lost`: the registry is asked before it is made again.
    mutable std::atomic<bool> suspect_{false};
    // Under `initialising_`: this process ran the container; `stop` was called.
    mutable bool ran_ = false;
    mutable bool stopped_ = false;
};

}  // namespace quoravin::services::ecr::host
