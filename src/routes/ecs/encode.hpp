// The forms of the ECS records in replies. Every object is keyed by member name, so members come
// out in ascending byte order; optional members without a value are left out, never null; times
// are seconds since the epoch with the milliseconds as fraction. Pure functions; safe from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/ecs/records.hpp"

namespace quoravin::routes::ecs::encode {

// Whole milliseconds since the epoch over 1000, as a floating-point number (".0" on a whole
// second); microseconds and below are dropped.
nlohmann::json epoch(models::ecs::Instant instant);
// `object` with `member` set to the value when there is one, unchanged otherwise.
template <class T>
nlohmann::json put(nlohmann::json object, std::string_view member, const std::optional<T>& value) {
    if (value) object[std::string(member)] = *value;
    return object;
}

// The texts as a JSON array of strings, in their order.
nlohmann::json texts(const std::vector<std::string>& values);
nlohmann::json tags(const std::vector<models::ecs::Tag>& tags);
nlohmann::json cluster(const models::ecs::ClusterView& view);
nlohmann::json service(const models::ecs::ServiceView& view);
nlohmann::json task(const models::ecs::Task& task);
nlohmann::json task_container(const models::ecs::Task& task,
                              const models::ecs::TaskContainer& container);
nlohmann::json task_definition(const models::ecs::TaskDefinition& definition);
// The submitted object with the members the record holds set over it.
nlohmann::json container_definition(const models::ecs::ContainerDefinition& definition);
nlohmann::json failure(const models::ecs::Failure& failure);

}  // namespace quoravin::routes::ecs::encode
