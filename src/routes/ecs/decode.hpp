// The request members of the ECS API: each reader takes the parsed body and throws the first
// AwsError it meets (status 400), reading its members in the order its comment gives. A member of
// the wrong JSON type counts as absent; a body that is not an object has no members. Pure
// functions; safe from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/ecs/records.hpp"

namespace quoravin::routes::ecs::decode {

// An empty body is an empty object; any other is one JSON document read by the system's reader
// (depth 128), else "SerializationException" "Malformed JSON: {fault} at line {l} column {c}".
nlohmann::json body(std::string_view bytes);
// The member as it stands, of any type (null included); null when absent or `value` is no
// object.
const nlohmann::json* member(const nlohmann::json& value, std::string_view member);
// The member when it is a JSON string.
std::optional<std::string> text(const nlohmann::json& value, std::string_view member);
// The member as a string, else "InvalidParameterException" "{member} is required.".
std::string required(const nlohmann::json& value, std::string_view member);
// The string elements of the array `member`, in order; none when it is not an array.
std::vector<std::string> strings(const nlohmann::json& value, std::string_view member);
// The member when it is a JSON number written without fraction or exponent within 64 signed
// bits.
std::optional<std::int64_t> integer(const nlohmann::json& value, std::string_view member);
// The member when it is a JSON boolean.
std::optional<bool> boolean(const nlohmann::json& value, std::string_view member);
// The elements of "tags" with a string "key" (its "value", or empty); others dropped.
std::vector<models::ecs::Tag> tags(const nlohmann::json& value);
// The elements of "environment" with a string "name" (its "value", or empty); others dropped.
std::vector<models::ecs::EnvVar> environment(const nlohmann::json& value);
// CreateService: loadBalancers (each containerPort 1-65535, targetGroupArn, containerName),
// cluster, serviceName, taskDefinition, desiredCount (an integer), launchType,
// networkConfiguration, tags.
models::ecs::NewService new_service(const nlohmann::json& value);
// UpdateService: cluster, service, desiredCount when an integer, taskDefinition.
models::ecs::ServiceUpdate service_update(const nlohmann::json& value);
// The most characters the compact JSON text of RunTask's "overrides" may take.
inline constexpr std::size_t max_override_characters = 8192;
// RunTask: overrides (at most `max_override_characters`, else "InvalidParameterException"
// "Container Overrides length must be at most 8192"), cluster, taskDefinition, count (1 unless an
// integer), the container overrides, launchType, networkConfiguration, startedBy, group, tags.
models::ecs::TaskRequest task_request(const nlohmann::json& value);
// ListTasks, never failing: cluster, family, desiredStatus ("RUNNING"), startedBy.
models::ecs::TaskFilter task_filter(const nlohmann::json& value);
// RegisterTaskDefinition: containerDefinitions, volumes (an array), family, each container,
// the roles and network mode, requiresCompatibilities, cpu and memory as strings, tags.
models::ecs::NewTaskDefinition task_definition(const nlohmann::json& value);
// One element of "containerDefinitions", never failing.
models::ecs::ContainerDefinition container_definition(const nlohmann::json& element);

}  // namespace quoravin::routes::ecs::decode
