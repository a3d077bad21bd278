// Launch: the pure planning of one task from a registered task definition and a RunTask request:
// the identifiers of the task and its containers, the task record as first recorded
// ("PROVISIONING", every container "PENDING"), the `ContainerSpec` of each container,
// and the ports the task's relay serves. Nothing here touches the state or the host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/containers.hpp"
#include "models/date_time.hpp"
#include "models/ecs/records.hpp"

namespace quoravin::services::ecs::launch {

using clients::containers::ContainerSpec;
using models::ecs::ContainerDefinition;
using models::ecs::ContainerOverride;
using models::ecs::NewTaskDefinition;
using models::ecs::Task;
using models::ecs::TaskContainer;
using models::ecs::TaskDefinition;
using models::ecs::TaskRequest;

// The identifiers of one task.
struct TaskIdentity {
    // 32 lower-case hexadecimal digits (a version-4 UUID without hyphens).
    std::string task_id;
    std::string task_arn;
    std::string cluster_arn;
    // One per container definition, in definition order.
    std::vector<std::string> container_arns;
};

// "quoravin-ecs-" + task id + "-" + container name: the host container of a task container.
std::string runtime_name(std::string_view task_id, std::string_view container_name);

// The task record as launch first records it.
Task plan(TaskIdentity identity, const TaskDefinition& definition, const TaskRequest& request,
          models::date_time::Instant created_at);

// The container record as launch first records it: "PENDING", nothing observed yet.
TaskContainer pending_container(std::string_view task_id, const ContainerDefinition& container,
                                std::string container_arn);

// The `ContainerSpec` of one container of the planned task: name, image, labels (the
// task ARN, the container name and, for awslogs with a group, the three log labels),
// environment with the override's entries merged in, the definition's `user` (a non-empty
// text, as given), entry point, command, memory and CPU limits, and the image pulled when the
// engine lacks it (`pull_missing`). Ports are not published: the
// task's relay carries them (`port_plans`). Network, mounts and extra hosts are left to the
// start.
ContainerSpec spec(const Task& task, const TaskDefinition& definition,
                   const ContainerDefinition& container, const ContainerOverride* override_,
                   const std::string& runtime_name);

// One TCP port of a container that the task serves on the host: the container port and the
// fixed host port, or none for a free one.
struct PortPlan {
    std::uint16_t container_port = 0;
    std::optional<std::uint16_t> host_port;

    bool operator==(const PortPlan&) const = default;
};

// The container's TCP port mappings in definition order (other protocols are left out). Outside
// "awsvpc" mode a mapping with a host port other than 0 keeps it; in "awsvpc" mode (and for a
// host port of 0 or none) the host port is free.
std::vector<PortPlan> port_plans(const NewTaskDefinition& definition,
                                 const ContainerDefinition& container);

// A positive decimal 64-bit integer from a text trimmed of white space ("+" or "-" allowed
// before the digits); nothing for no text, anything else, or a number not above 0.
std::optional<std::int64_t> parse(const std::optional<std::string>& text);

}  // namespace quoravin::services::ecs::launch
