// The task relay: the program that holds a task's network namespace and carries the task's
// ports. It listens on one Unix socket per container port, `in-{port}` in its directory (the
// server's relay directory of the task, mounted at /relay), and joins every connection there to
// the container port on the namespace's loopback address, which the task's containers share.
// With `--out PORT` it also listens on that address at PORT and joins every connection there to
// the Unix socket `out` of its directory, where the server carries it on to the workload
// endpoint. Once it listens on all of them it writes `ready`. Static, on plain sockets: it needs nothing of
// its image but the kernel. Thread-safe: each listener and each connection has a thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quoravin::ecs_relay {

// Connections joined at once, over all ports; further ones are closed as soon as accepted.
inline constexpr std::size_t most_connections = 1024;

struct Settings {
    std::string directory;             // --dir
    std::vector<std::uint16_t> ports;  // --in PORT…
    std::optional<std::uint16_t> out;  // --out PORT
    std::string inside = "127.0.0.1";  // --inside: where the containers listen
};

// Reads the words after the program's name. Throws std::invalid_argument with the usage.
Settings settings_from(const std::vector<std::string>& words);

// Enters the directory and listens on `in-{port}` (0600) for every port and, with `out`, on
// inside:out, then writes `ready`. Returns the listening sockets in port order, the one of
// `out` last. Throws std::runtime_error with the cause.
std::vector<int> listen_all(const Settings& settings);

// Accepts on `listener` for ever, joining each connection to inside:port on a thread of its own.
void serve(int listener, const std::string& inside, std::uint16_t port);

// Accepts on `listener` for ever, joining each connection to the socket `out` of the directory
// (the working directory, once `listen_all` entered it) on a thread of its own.
void serve_out(int listener);

}  // namespace quoravin::ecs_relay
