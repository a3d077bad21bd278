// The operations of the ECS API that the endpoint dispatches: its operation table lists exactly
// these (checked at compile time). The operation inventory of the registry is generated from this
// list (scripts/operation_inventory.py), so it changes with the endpoint.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace quoravin::routes::ecs::operations {

inline constexpr std::string_view service = "ecs";
inline constexpr std::array names{
    std::string_view("CreateCluster"),          std::string_view("DescribeClusters"),
    std::string_view("DeleteCluster"),          std::string_view("ListClusters"),
    std::string_view("RegisterTaskDefinition"), std::string_view("DescribeTaskDefinition"),
    std::string_view("DeregisterTaskDefinition"), std::string_view("ListTaskDefinitions"),
    std::string_view("ListTaskDefinitionFamilies"), std::string_view("RunTask"),
    std::string_view("StopTask"),               std::string_view("ListTasks"),
    std::string_view("DescribeTasks"),          std::string_view("CreateService"),
    std::string_view("UpdateService"),          std::string_view("DeleteService"),
    std::string_view("DescribeServices"),       std::string_view("ListServices")};

// True for one of the names above, compared whole and with its letter case.
inline bool known(std::string_view operation) {
    return std::find(names.begin(), names.end(), operation) != names.end();
}

}  // namespace quoravin::routes::ecs::operations
