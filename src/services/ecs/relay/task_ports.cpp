#include "services/ecs/relay/task_ports.hpp"

namespace quoravin::services::ecs::relay {

PortError::PortError(std::uint16_t host_port, std::string cause)
    : std::runtime_error("host port " + std::to_string(host_port) + ": " + cause),
      host_port_(host_port),
      cause_(std::move(cause)) {}

class TaskPorts::Task {};

TaskPorts::TaskPorts() = default;
TaskPorts::~TaskPorts() = default;

std::vector<PortBinding> TaskPorts::open(const std::string&, const std::filesystem::path&,
                                         const std::vector<PortRequest>&) {
    return {};
}

void TaskPorts::close(const std::string&) {}

std::vector<PortBinding> TaskPorts::bindings(const std::string&) const { return {}; }

}  // namespace quoravin::services::ecs::relay
