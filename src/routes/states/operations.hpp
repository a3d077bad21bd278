// The operations the Step Functions endpoint answers. The operation inventory of the registry is
// generated from this list (scripts/operation_inventory.py), so it changes with the endpoint.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::routes::states::operations {

inline constexpr std::string_view service = "states";
inline constexpr std::array names{
    std::string_view("CreateStateMachine"), std::string_view("UpdateStateMachine"),
    std::string_view("DeleteStateMachine"), std::string_view("DescribeStateMachine"),
    std::string_view("ListStateMachines"),  std::string_view("StartExecution"),
    std::string_view("StopExecution"),      std::string_view("DescribeExecution"),
    std::string_view("ListExecutions"),     std::string_view("GetExecutionHistory")};

}  // namespace quoravin::routes::states::operations
