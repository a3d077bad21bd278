// Relay directories: where a task's relay and the server meet. {root}/{task id} (root is
// {data dir}/ecs/relay), 0700, is mounted into the task's relay container at /relay; the relay
// listens there on `in-{port}` for each container port and writes `ready` once it listens on all
// of them. A task that reaches the workload endpoint has the server listen there on `out` too;
// its relay joins the endpoint's port inside the task to it. Plain functions on paths and
// texts; safe to call from any thread for different tasks.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::services::ecs::relay {

// Where the directory is mounted inside the relay container.
inline constexpr std::string_view mount_target = "/relay";
// The file the relay writes once it listens on every socket.
inline constexpr std::string_view ready_file = "ready";
// The socket the server listens on for a task's way out to the workload endpoint.
inline constexpr std::string_view out_socket = "out";

// {root}/{task id}. The task id must be a plain name (letters, digits, "-"); else ClientError.
std::filesystem::path directory_of(const std::filesystem::path& root, std::string_view task_id);
// Makes the task's directory afresh, empty, 0700 (root too when missing, 0700); a leftover of
// the same name is removed first. Returns its path. Throws ClientError.
std::filesystem::path make_directory(const std::filesystem::path& root, std::string_view task_id);
// Removes the task's directory and all in it; a missing one is fine. Throws ClientError.
void remove_directory(const std::filesystem::path& root, std::string_view task_id);
// Removes every task's directory below root (what an earlier process left); root stays.
// Throws ClientError.
void clear_directories(const std::filesystem::path& root);

// True once the relay has written `ready` in `directory`.
bool is_ready(const std::filesystem::path& directory);
// Waits until `ready` appears (true), `limit` has passed or `keep_waiting` (asked between looks,
// when given) says no (false). Polls with a deadline on the monotonic clock.
bool await_ready(const std::filesystem::path& directory, std::chrono::milliseconds limit,
                 const std::function<bool()>& keep_waiting = {});

// The relay program's arguments after its name: "--dir", "/relay", "--in", then each port;
// then "--out" and the port when `out` is given.
std::vector<std::string> relay_arguments(const std::vector<std::uint16_t>& container_ports,
                                         std::optional<std::uint16_t> out = std::nullopt);

// The workload endpoint as a task's containers reach it: on their own loopback address, at the
// endpoint's port, which the relay carries out to the same port of the host's loopback address.
struct WorkloadEndpoint {
    std::string scheme;  // "http" or "https"
    std::uint16_t port = 0;  // the URL's port, else 80 or 443
    std::string path;    // the URL's path without its trailing "/" ("" for none)

    // "{scheme}://127.0.0.1:{port}{path}".
    std::string inside_url() const;
    bool operator==(const WorkloadEndpoint&) const = default;
};

// The endpoint of an http or https URL (a setting, e.g. "http://127.0.0.1:4566"); nothing for
// any other text.
std::optional<WorkloadEndpoint> workload_endpoint(std::string_view endpoint_url);

}  // namespace quoravin::services::ecs::relay
