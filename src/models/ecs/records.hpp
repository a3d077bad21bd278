// The records of ECS: what each region keeps (clusters, task definition revisions, tasks with
// their containers, services), the request records the endpoint decodes, and the views replies
// render. Plain values: copying one copies everything; records refer to one another only by ARN
// or name. Field names follow the ECS JSON members they carry, in snake case.
//
// Equality is field by field. JSON values compare by representation: 1, 1.0 and -0 are three
// different values, as are an unsigned and a signed integer of the same value (`same_json`).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/caller.hpp"
#include "models/date_time.hpp"
#include "models/ecs/arns.hpp"
#include "models/tag.hpp"

namespace quoravin::models::ecs {

using date_time::Instant;
using models::tag::Tag;

// Status texts, stop codes and the failure reason, compared byte for byte.
namespace status {
inline constexpr std::string_view active = "ACTIVE";
inline constexpr std::string_view inactive = "INACTIVE";
inline constexpr std::string_view draining = "DRAINING";
inline constexpr std::string_view provisioning = "PROVISIONING";
inline constexpr std::string_view pending = "PENDING";
inline constexpr std::string_view running = "RUNNING";
inline constexpr std::string_view stopped = "STOPPED";
inline constexpr std::string_view missing = "MISSING";
}  // namespace status

namespace stop_code {
inline constexpr std::string_view user_initiated = "UserInitiated";
inline constexpr std::string_view scheduler_initiated = "ServiceSchedulerInitiated";
inline constexpr std::string_view failed_to_start = "TaskFailedToStart";
inline constexpr std::string_view essential_exited = "EssentialContainerExited";
}  // namespace stop_code

// The log driver that sends a container's output to CloudWatch Logs, and the compatibility of
// task definitions that run on Fargate, as ECS writes them.
inline constexpr std::string_view awslogs_driver = "awslogs";
inline constexpr std::string_view fargate_compatibility = "FARGATE";

// Whether two JSON values are of the same kind with equal contents; numbers by representation
// (unsigned, negative integer, floating point) and value, arrays element by element, objects as
// name-to-value maps.
bool same_json(const nlohmann::json& a, const nlohmann::json& b);

// A UUID with its hyphens removed: task identifiers and deployment identifiers.
std::string compact_uuid(std::string_view uuid);
// The text after the last "/" (the whole text when it has none).
std::string_view last_segment(std::string_view text);

struct Cluster {
    std::string cluster_name;
    std::string cluster_arn;
    std::vector<Tag> tags;

    bool operator==(const Cluster&) const = default;
};

struct PortMapping {
    std::uint16_t container_port = 0;
    std::optional<std::uint16_t> host_port;
    std::string protocol = "tcp";

    bool operator==(const PortMapping&) const = default;
};

struct EnvVar {
    std::string name;
    std::string value;

    bool operator==(const EnvVar&) const = default;
};

struct ContainerDefinition {
    std::string name;
    std::string image;
    std::optional<std::int64_t> cpu;
    std::optional<std::int64_t> memory;
    std::optional<std::int64_t> memory_reservation;
    bool essential = true;
    std::vector<PortMapping> port_mappings;
    std::vector<EnvVar> environment;
    std::vector<std::string> command;
    std::vector<std::string> entry_point;
    // "repositoryCredentials"."credentialsParameter": the secret (an ARN, or a name in the task's
    // region) holding the login of the image's private registry.
    std::optional<std::string> credentials_parameter;
    // Every member of the element as sent (empty when the element is not an object).
    std::map<std::string, nlohmann::json> submitted;

    // The text of "logConfiguration"."logDriver" as sent ("awslogs" …); none when it is not
    // a text.
    const std::string* log_driver() const;

    bool operator==(const ContainerDefinition& other) const;
};

// The RegisterTaskDefinition request.
struct NewTaskDefinition {
    std::vector<nlohmann::json> volumes;
    std::string family;
    std::vector<ContainerDefinition> container_definitions;
    std::optional<std::string> task_role_arn;
    std::optional<std::string> execution_role_arn;
    std::optional<std::string> network_mode;
    std::vector<std::string> requires_compatibilities;
    std::optional<std::string> cpu;
    std::optional<std::string> memory;
    std::vector<Tag> tags;

    bool operator==(const NewTaskDefinition& other) const;
};

// One registered revision. The registration body is shared, never changed after registration.
struct TaskDefinition {
    std::string task_definition_arn;
    std::uint32_t revision = 0;
    std::shared_ptr<const NewTaskDefinition> definition;
    std::string status = std::string(status::active);
    Instant registered_at{};
    std::optional<Instant> deregistered_at;

    // Compares the bodies, not the pointers.
    bool operator==(const TaskDefinition& other) const;
};

struct NetworkBinding {
    std::uint16_t container_port = 0;
    std::uint16_t host_port = 0;
    std::string protocol = "tcp";
    // The host address the port is served on.
    std::string bind_ip = "0.0.0.0";

    bool operator==(const NetworkBinding&) const = default;
};

struct TaskContainer {
    std::string name;
    std::string container_arn;
    std::string image;
    bool essential = true;
    std::string runtime_name;  // "quoravin-ecs-" + task id + "-" + name
    std::optional<std::string> runtime_id;
    std::optional<std::string> private_ipv4_address;
    std::string last_status = std::string(status::pending);
    std::optional<std::int64_t> exit_code;
    std::optional<std::string> reason;
    std::vector<NetworkBinding> network_bindings;

    bool operator==(const TaskContainer&) const = default;
};

struct Task {
    std::string task_arn;
    std::string task_id;
    std::string cluster_arn;
    std::string task_definition_arn;
    std::string family;
    std::vector<TaskContainer> containers;
    std::string last_status = std::string(status::provisioning);
    std::string desired_status = std::string(status::running);
    std::optional<std::string> launch_type;
    nlohmann::json overrides = nlohmann::json::object();
    nlohmann::json network_configuration;  // null when absent
    std::optional<std::string> started_by;
    std::string group;
    std::vector<Tag> tags;
    std::optional<std::string> cpu;
    std::optional<std::string> memory;
    Instant created_at{};
    std::optional<Instant> started_at;
    std::optional<Instant> stopping_at;
    std::optional<Instant> stopped_at;
    std::optional<std::string> stopped_reason;
    std::optional<std::string> stop_code;

    bool operator==(const Task& other) const;
};

struct LoadBalancerMapping {
    std::string target_group_arn;
    std::string container_name;
    std::uint16_t container_port = 0;

    bool operator==(const LoadBalancerMapping&) const = default;
};

struct Service {
    std::vector<LoadBalancerMapping> load_balancers;
    std::string service_name;
    std::string service_arn;
    std::string deployment_id;
    std::string cluster_arn;
    std::string task_definition;
    std::int64_t desired_count = 0;
    std::optional<std::string> launch_type;
    nlohmann::json network_configuration;  // null when absent
    std::string status = std::string(status::active);
    std::vector<Tag> tags;
    Instant created_at{};
    Instant updated_at{};
    // Who created the service or changed it last: its launches pull as she may when their
    // definition names no execution role. Not part of any reply.
    caller::Caller launched_by;

    // "ecs-svc/" + deployment id: the `started_by` of the tasks it launches.
    std::string marker() const { return "ecs-svc/" + deployment_id; }

    bool operator==(const Service& other) const;
};

struct ClusterView {
    Cluster cluster;
    std::string status = std::string(status::active);
    std::uint64_t running_tasks_count = 0;
    std::uint64_t pending_tasks_count = 0;
    std::uint64_t active_services_count = 0;

    bool operator==(const ClusterView&) const = default;
};

struct ServiceView {
    Service service;
    std::uint64_t running_count = 0;
    std::uint64_t pending_count = 0;

    bool operator==(const ServiceView&) const = default;
};

// An entry of a describe reply's "failures".
struct Failure {
    std::string arn;
    std::string reason = std::string(status::missing);

    bool operator==(const Failure&) const = default;
};

// Request records.

struct ContainerOverride {
    std::string name;
    std::optional<std::vector<std::string>> command;
    std::vector<EnvVar> environment;

    bool operator==(const ContainerOverride&) const = default;
};

// RunTask.
struct TaskRequest {
    std::string cluster = "default";
    std::string task_definition;
    std::vector<ContainerOverride> container_overrides;
    nlohmann::json overrides = nlohmann::json::object();
    std::optional<std::string> launch_type;
    nlohmann::json network_configuration;  // null when absent
    std::optional<std::string> started_by;
    std::optional<std::string> group;
    std::vector<Tag> tags;
    std::int64_t count = 1;
    // Who asks for the launch, as the gateway verified her (the endpoint's, not a member).
    caller::Caller launched_by;
};

// ListTasks.
struct TaskFilter {
    std::string cluster = "default";
    std::optional<std::string> family;
    std::string desired_status = std::string(status::running);
    std::optional<std::string> started_by;
    // A service name: only the tasks of the cluster's active service of that name.
    std::optional<std::string> service_name;

    bool operator==(const TaskFilter&) const = default;
};

// CreateService.
struct NewService {
    std::vector<LoadBalancerMapping> load_balancers;
    std::string cluster = "default";
    std::string service_name;
    std::string task_definition;
    std::int64_t desired_count = 0;
    std::optional<std::string> launch_type;
    nlohmann::json network_configuration;  // null when absent
    std::vector<Tag> tags;
    // Who asks for it, as the gateway verified her (the endpoint's, not a member).
    caller::Caller launched_by;
};

// UpdateService.
struct ServiceUpdate {
    std::string cluster = "default";
    std::string service;
    std::optional<std::int64_t> desired_count;
    std::optional<std::string> task_definition;
    // Who asks for it, as the gateway verified her (the endpoint's, not a member).
    caller::Caller launched_by;

    bool operator==(const ServiceUpdate&) const = default;
};

}  // namespace quoravin::models::ecs
