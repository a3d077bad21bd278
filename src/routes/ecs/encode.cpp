#include "routes/ecs/encode.hpp"

#include <chrono>

namespace quoravin::routes::ecs::encode {

namespace {

using nlohmann::json;

std::optional<json> time_of(const std::optional<models::ecs::Instant>& instant) {
    if (!instant) return std::nullopt;
    return epoch(*instant);
}

json environment(const std::vector<models::ecs::EnvVar>& variables) {
    auto out = json::array();
    for (const auto& variable : variables) {
        out.push_back(json{{"name", variable.name}, {"value", variable.value}});
    }
    return out;
}

}  // namespace

json texts(const std::vector<std::string>& values) {
    auto out = json::array();
    for (const auto& value : values) out.push_back(value);
    return out;
}

json epoch(models::ecs::Instant instant) {
    const auto millis =
        std::chrono::floor<std::chrono::milliseconds>(instant.time_since_epoch()).count();
    return json(static_cast<double>(millis) / 1000.0);
}

json tags(const std::vector<models::ecs::Tag>& tags) {
    auto out = json::array();
    for (const auto& tag : tags) out.push_back(json{{"key", tag.key}, {"value", tag.value}});
    return out;
}

json cluster(const models::ecs::ClusterView& view) {
    return json{{"activeServicesCount", view.active_services_count},
                {"capacityProviders", json::array()},
                {"clusterArn", view.cluster.cluster_arn},
                {"clusterName", view.cluster.cluster_name},
                {"defaultCapacityProviderStrategy", json::array()},
                {"pendingTasksCount", view.pending_tasks_count},
                {"registeredContainerInstancesCount", 0},
                {"runningTasksCount", view.running_tasks_count},
                {"settings", json::array()},
                {"statistics", json::array()},
                {"status", view.status},
                {"tags", tags(view.cluster.tags)}};
}

json service(const models::ecs::ServiceView& view) {
    const auto& service = view.service;
    auto balancers = json::array();
    for (const auto& mapping : service.load_balancers) {
        balancers.push_back(json{{"containerName", mapping.container_name},
                                 {"containerPort", mapping.container_port},
                                 {"targetGroupArn", mapping.target_group_arn}});
    }
    const json deployment{{"createdAt", epoch(service.created_at)},
                          {"desiredCount", service.desired_count},
                          {"id", service.marker()},
                          {"pendingCount", view.pending_count},
                          {"rolloutState", "COMPLETE"},
                          {"runningCount", view.running_count},
                          {"status", "PRIMARY"},
                          {"taskDefinition", service.task_definition},
                          {"updatedAt", epoch(service.updated_at)}};
    json out{{"availabilityZoneRebalancing", "DISABLED"},
             {"capacityProviderStrategy", json::array()},
             {"clusterArn", service.cluster_arn},
             {"createdAt", epoch(service.created_at)},
             {"deploymentConfiguration",
              {{"deploymentCircuitBreaker", {{"enable", false}, {"rollback", false}}},
               {"maximumPercent", 200},
               {"minimumHealthyPercent", 100}}},
             {"deploymentController", {{"type", "ECS"}}},
             {"deployments", json::array({deployment})},
             {"desiredCount", service.desired_count},
             {"enableECSManagedTags", false},
             {"enableExecuteCommand", false},
             {"events", json::array()},
             {"healthCheckGracePeriodSeconds", 0},
             {"loadBalancers", std::move(balancers)},
             {"pendingCount", view.pending_count},
             {"placementConstraints", json::array()},
             {"placementStrategy", json::array()},
             {"propagateTags", "NONE"},
             {"runningCount", view.running_count},
             {"schedulingStrategy", "REPLICA"},
             {"serviceArn", service.service_arn},
             {"serviceName", service.service_name},
             {"serviceRegistries", json::array()},
             {"status", service.status},
             {"tags", tags(service.tags)},
             {"taskDefinition", service.task_definition}};
    out = put(std::move(out), "launchType", service.launch_type);
    if (!service.network_configuration.is_null()) {
        out["networkConfiguration"] = service.network_configuration;
    }
    return out;
}

json task(const models::ecs::Task& task) {
    auto containers = json::array();
    for (const auto& container : task.containers) {
        containers.push_back(task_container(task, container));
    }
    json out{{"attachments", json::array()},
             {"clusterArn", task.cluster_arn},
             {"containers", std::move(containers)},
             {"createdAt", epoch(task.created_at)},
             {"desiredStatus", task.desired_status},
             {"group", task.group},
             {"lastStatus", task.last_status},
             {"overrides", task.overrides},
             {"tags", tags(task.tags)},
             {"taskArn", task.task_arn},
             {"taskDefinitionArn", task.task_definition_arn},
             {"version", 1}};
    out = put(std::move(out), "cpu", task.cpu);
    out = put(std::move(out), "launchType", task.launch_type);
    out = put(std::move(out), "memory", task.memory);
    out = put(std::move(out), "startedAt", time_of(task.started_at));
    out = put(std::move(out), "startedBy", task.started_by);
    out = put(std::move(out), "stopCode", task.stop_code);
    out = put(std::move(out), "stoppedAt", time_of(task.stopped_at));
    out = put(std::move(out), "stoppedReason", task.stopped_reason);
    return put(std::move(out), "stoppingAt", time_of(task.stopping_at));
}

json task_container(const models::ecs::Task& task, const models::ecs::TaskContainer& container) {
    auto bindings = json::array();
    for (const auto& binding : container.network_bindings) {
        bindings.push_back(json{{"bindIP", binding.bind_ip},
                                {"containerPort", binding.container_port},
                                {"hostPort", binding.host_port},
                                {"protocol", binding.protocol}});
    }
    auto interfaces = json::array();
    if (container.private_ipv4_address) {
        interfaces.push_back(json{{"privateIpv4Address", *container.private_ipv4_address}});
    }
    json out{{"containerArn", container.container_arn},
             {"image", container.image},
             {"lastStatus", container.last_status},
             {"name", container.name},
             {"networkBindings", std::move(bindings)},
             {"networkInterfaces", std::move(interfaces)},
             {"taskArn", task.task_arn}};
    out = put(std::move(out), "exitCode", container.exit_code);
    out = put(std::move(out), "reason", container.reason);
    return put(std::move(out), "runtimeId", container.runtime_id);
}

json task_definition(const models::ecs::TaskDefinition& definition) {
    static const models::ecs::NewTaskDefinition none;
    const auto& body = definition.definition ? *definition.definition : none;
    auto containers = json::array();
    for (const auto& container : body.container_definitions) {
        containers.push_back(container_definition(container));
    }
    auto volumes = json::array();
    for (const auto& volume : body.volumes) volumes.push_back(volume);
    json out{{"compatibilities", body.requires_compatibilities.empty()
                                     ? json::array({"EC2"})
                                     : texts(body.requires_compatibilities)},
             {"containerDefinitions", std::move(containers)},
             {"family", body.family},
             {"placementConstraints", json::array()},
             {"registeredAt", epoch(definition.registered_at)},
             {"requiresAttributes", json::array()},
             {"requiresCompatibilities", texts(body.requires_compatibilities)},
             {"revision", definition.revision},
             {"status", definition.status},
             {"taskDefinitionArn", definition.task_definition_arn},
             {"volumes", std::move(volumes)}};
    out = put(std::move(out), "cpu", body.cpu);
    out = put(std::move(out), "deregisteredAt", time_of(definition.deregistered_at));
    out = put(std::move(out), "executionRoleArn", body.execution_role_arn);
    out = put(std::move(out), "memory", body.memory);
    out = put(std::move(out), "networkMode", body.network_mode);
    return put(std::move(out), "taskRoleArn", body.task_role_arn);
}

json container_definition(const models::ecs::ContainerDefinition& definition) {
    auto out = json::object();
    for (const auto& [name, member] : definition.submitted) out[name] = member;
    auto mappings = json::array();
    for (const auto& mapping : definition.port_mappings) {
        mappings.push_back(json{{"containerPort", mapping.container_port},
                                {"hostPort", mapping.host_port.value_or(0)},
                                {"protocol", mapping.protocol}});
    }
    out["command"] = texts(definition.command);
    out["cpu"] = definition.cpu.value_or(0);
    out["entryPoint"] = texts(definition.entry_point);
    out["environment"] = environment(definition.environment);
    out["essential"] = definition.essential;
    out["image"] = definition.image;
    out = put(std::move(out), "memory", definition.memory);
    out = put(std::move(out), "memoryReservation", definition.memory_reservation);
    if (!definition.submitted.contains("mountPoints")) out["mountPoints"] = json::array();
    out["name"] = definition.name;
    out["portMappings"] = std::move(mappings);
    if (!definition.submitted.contains("volumesFrom")) out["volumesFrom"] = json::array();
    return out;
}

json failure(const models::ecs::Failure& failure) {
    return json{{"arn", failure.arn}, {"reason", failure.reason}};
}

}  // namespace quoravin::routes::ecs::encode
