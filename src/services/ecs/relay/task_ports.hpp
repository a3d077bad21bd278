// TaskPorts: the host side of the TCP ports of running tasks. A task lives in a network namespace
// of its own (loopback only); its relay listens there on one Unix socket per container port,
// `in-{port}` in the task's relay directory. For each TCP mapping the server binds 127.0.0.1:P
// (the fixed host port, or one the kernel chooses) and joins every connection it accepts there
// to that socket, so clients on the host reach the container at 127.0.0.1:P.
//
// A task that reaches the workload endpoint has one way out as well: the server listens on the
// Unix socket `out` of the task's relay directory and joins every connection there to
// 127.0.0.1:E of the host, E the endpoint's port, and to nothing else; the task's relay carries
// connections to E inside the task to that socket.
//
// One table serves all tasks, keyed by task ARN; it owns its listeners and the threads that
// accept and join on them. Safe to share between threads (hold it through std::shared_ptr).
// Destroying the table closes every task's ports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quoravin::services::ecs::relay {

// Connections joined at once per task (further ones are closed at once), as the relay admits.
inline constexpr std::size_t most_task_connections = 1024;

// One TCP port mapping of a task: its container port and, when fixed, its host port.
struct PortRequest {
    std::uint16_t container_port = 0;
    std::optional<std::uint16_t> host_port;  // none: a free port of 127.0.0.1
};

// A port the server listens on for a task: 127.0.0.1:host_port → container_port.
struct PortBinding {
    std::uint16_t container_port = 0;
    std::uint16_t host_port = 0;
    bool operator==(const PortBinding&) const = default;
};

// A host port that could not be had. what() is "host port {P}: {cause}" (P is 0 when the kernel
// was asked for a free port and had none).
class PortError : public std::runtime_error {
  public:
    PortError(std::uint16_t host_port, std::string cause);
    std::uint16_t host_port() const { return host_port_; }
    const std::string& cause() const { return cause_; }

  private:
    std::uint16_t host_port_;
    std::string cause_;
};

class TaskPorts {
  public:
    TaskPorts();
    TaskPorts(const TaskPorts&) = delete;
    TaskPorts& operator=(const TaskPorts&) = delete;
    ~TaskPorts();

    // Binds a listener on 127.0.0.1 for every request, in order, and starts accepting: each
    // connection is joined to `in-{container port}` of `directory` (reached through a
    // descriptor of the directory, so its path may be of any length), both ways, half-closes
    // kept. A connection that finds no relay socket is closed. Returns the bindings in request
    // order. With `out_port`, also listens on `out` (0600) of `directory` (a leftover there is
    // replaced) and joins each connection to 127.0.0.1:out_port of the host; a connection that
    // finds nothing listening there is closed. Ports the task had before are closed first.
    // Throws PortError for the first port that cannot be bound, with nothing of this call left
    // open; ClientError when the directory cannot be opened or `out` cannot be listened on.
    std::vector<PortBinding> open(const std::string& task_arn,
                                  const std::filesystem::path& directory,
                                  const std::vector<PortRequest>& requests,
                                  std::optional<std::uint16_t> out_port = std::nullopt);
    // Stops listening on the task's ports (and removes its `out`) and cuts the connections
    // joined there; returns once no thread of the task's is left. Nothing happens for a task
    // without ports.
    void close(const std::string& task_arn);
    // The task's bindings; empty when it has none open.
    std::vector<PortBinding> bindings(const std::string& task_arn) const;

  private:
    class Task;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Task>> tasks_;
};

}  // namespace quoravin::services::ecs::relay
