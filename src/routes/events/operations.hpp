// The operations the EventBridge endpoint answers. The operation inventory of the registry is
// generated from this list (scripts/operation_inventory.py), so it changes with the endpoint.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::routes::events::operations {

inline constexpr std::string_view service = "events";
inline constexpr std::array names{
    std::string_view("PutEvents"),        std::string_view("DescribeEventBus"),
    std::string_view("TestEventPattern"), std::string_view("CreateEventBus"),
    std::string_view("ListEventBuses"),   std::string_view("DeleteEventBus"),
    std::string_view("PutRule"),          std::string_view("ListRules"),
    std::string_view("DescribeRule"),     std::string_view("DeleteRule"),
    std::string_view("EnableRule"),       std::string_view("DisableRule"),
    std::string_view("PutTargets"),       std::string_view("RemoveTargets"),
    std::string_view("ListTargetsByRule")};

}  // namespace quoravin::routes::events::operations
