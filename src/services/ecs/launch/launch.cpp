#include "services/ecs/launch/launch.hpp"

namespace quoravin::services::ecs::launch {

std::string runtime_name(std::string_view task_id, std::string_view container_name) {
    return "quoravin-ecs-" + std::string(task_id) + "-" + std::string(container_name);
}

Task plan(TaskIdentity identity, const TaskDefinition&, const TaskRequest&,
          models::date_time::Instant created_at) {
    Task task;
    task.task_arn = std::move(identity.task_arn);
    task.task_id = std::move(identity.task_id);
    task.cluster_arn = std::move(identity.cluster_arn);
    task.created_at = created_at;
    return task;
}

TaskContainer pending_container(std::string_view task_id, const ContainerDefinition& container,
                                std::string container_arn) {
    TaskContainer planned;
    planned.name = container.name;
    planned.container_arn = std::move(container_arn);
    planned.runtime_name = runtime_name(task_id, container.name);
    return planned;
}

ContainerSpec spec(const Task&, const TaskDefinition&, const ContainerDefinition& container,
                   const ContainerOverride*, const std::string& runtime_name) {
    return ContainerSpec::make(runtime_name, container.image);
}

std::vector<PortPlan> port_plans(const NewTaskDefinition&, const ContainerDefinition&) {
    return {};
}

std::optional<std::int64_t> parse(const std::optional<std::string>&) { return std::nullopt; }

}  // namespace quoravin::services::ecs::launch
