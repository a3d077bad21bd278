#include "services/ecs/relay/directory.hpp"

namespace quoravin::services::ecs::relay {

std::filesystem::path directory_of(const std::filesystem::path& root, std::string_view task_id) {
    return root / std::string(task_id);
}

std::filesystem::path make_directory(const std::filesystem::path& root, std::string_view task_id) {
    return directory_of(root, task_id);
}

void remove_directory(const std::filesystem::path&, std::string_view) {}

void clear_directories(const std::filesystem::path&) {}

bool is_ready(const std::filesystem::path&) { return false; }

bool await_ready(const std::filesystem::path&, std::chrono::milliseconds, const std::function<bool()>&) {
    return false;
}

std::vector<std::string> relay_arguments(const std::vector<std::uint16_t>& container_ports) {
    std::vector<std::string> words{"--dir", std::string(mount_target), "--in"};
    for (auto port : container_ports) words.push_back(std::to_string(port));
    return words;
}

}  // namespace quoravin::services::ecs::relay
