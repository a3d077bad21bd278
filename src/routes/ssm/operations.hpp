// The operations the Parameter Store endpoint answers. The operation inventory of the registry
// is generated from this list (scripts/operation_inventory.py), so it changes with the endpoint.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::routes::ssm::operations {

inline constexpr std::string_view service = "ssm";
inline constexpr std::array names{
    std::string_view("PutParameter"),          std::string_view("GetParameter"),
    std::string_view("GetParameters"),         std::string_view("GetParametersByPath"),
    std::string_view("GetParameterHistory"),   std::string_view("DescribeParameters"),
    std::string_view("DeleteParameter"),       std::string_view("DeleteParameters"),
    std::string_view("LabelParameterVersion"), std::string_view("UnlabelParameterVersion"),
    std::string_view("AddTagsToResource"),     std::string_view("RemoveTagsFromResource"),
    std::string_view("ListTagsForResource"),   std::string_view("GetServiceSetting"),
    std::string_view("UpdateServiceSetting"),  std::string_view("ResetServiceSetting")};

}  // namespace quoravin::routes::ssm::operations
