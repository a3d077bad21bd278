// Relay directories: where a task's relay and the server meet. {root}/{task id} (root is
// {data dir}/ecs/relay), 0700, is mounted into the task's relay container at /relay; the relay
// listens there on `in-{port}` for each container port and writes `ready` once it listens on all
// of them. Plain functions on paths; safe to call from any thread for different tasks.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::services::ecs::relay {

// Where the directory is mounted inside the relay container.
inline constexpr std::string_view mount_target = "/relay";
// The file the relay writes once it listens on every socket.
inline constexpr std::string_view ready_file = "ready";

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

// The relay program's arguments after its name: "--dir", "/relay", "--in", then each port.
std::vector<std::string> relay_arguments(const std::vector<std::uint16_t>& container_ports);

}  // namespace quoravin::services::ecs::relay
