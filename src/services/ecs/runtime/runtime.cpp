#include "services/ecs/runtime/runtime.hpp"

namespace quoravin::services::ecs::runtime {

struct TaskRuntime::Shared {
    std::shared_ptr<Containers> containers;
    images::ImageResolutionHandle images;
    state::EcsState state;
    clock::ClockHandle clock;
    RelaySettings relay;
    std::shared_ptr<credentials::TaskCredentials> credentials;
};

std::string relay_name(std::string_view task_id) {
    return "quoravin-ecs-" + std::string(task_id) + ".relay";
}

TaskRuntime::TaskRuntime(std::shared_ptr<Containers> containers,
                         images::ImageResolutionHandle images, state::EcsState state,
                         clock::ClockHandle clock, RelaySettings relay)
    : shared_(std::make_shared<Shared>(Shared{std::move(containers), std::move(images),
                                              std::move(state), std::move(clock),
                                              std::move(relay), nullptr})) {}

TaskRuntime& TaskRuntime::with_task_credentials(
    std::shared_ptr<credentials::TaskCredentials> credentials) {
    shared_->credentials = std::move(credentials);
    return *this;
}

const RelaySettings& TaskRuntime::relay() const { return shared_->relay; }

void TaskRuntime::start(const Region&, const std::string&, std::vector<ContainerSpec>,
                        const NewTaskDefinition&) const {}

void TaskRuntime::halt(const Region&, const std::string&) const {}

TaskContainer TaskRuntime::retire(const TaskContainer& container, bool& removed) const {
    removed = true;
    return container;
}

void TaskRuntime::record_stopped(const Region&, const std::string&,
                                 std::optional<std::vector<TaskContainer>>) const {}

void TaskRuntime::record_failed_start(const Region&, const std::string&,
                                      const StartFailure&) const {}

bool TaskRuntime::discard(const std::vector<ContainerInfo>&) const { return true; }

std::vector<Task> TaskRuntime::observe(std::vector<Task> tasks) const { return tasks; }

Task TaskRuntime::observe(Task task) const { return task; }

TaskContainer TaskRuntime::observe_container(const TaskContainer& container) const {
    return container;
}

std::string start_reason(std::string_view error) {
    return "CannotStartContainerError: " + std::string(error);
}

Task running(Task task, const std::vector<ContainerInfo>&,
             const std::vector<std::vector<NetworkBinding>>&, models::date_time::Instant) {
    return task;
}

Task stopped(Task task, models::date_time::Instant) { return task; }

TaskContainer observed(TaskContainer container, const ContainerInfo&) { return container; }

}  // namespace quoravin::services::ecs::runtime
