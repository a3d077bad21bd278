// The operations the Lambda endpoint routes. The operation inventory of the registry is generated
// from this list (scripts/operation_inventory.py), so it changes with the endpoint.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::routes::lambda::operations {

inline constexpr std::string_view service = "lambda";
inline constexpr std::array names{
    // functions
    std::string_view("ListFunctions"), std::string_view("CreateFunction"),
    std::string_view("GetFunction"), std::string_view("DeleteFunction"),
    std::string_view("GetFunctionConfiguration"), std::string_view("UpdateFunctionConfiguration"),
    std::string_view("UpdateFunctionCode"), std::string_view("Invoke"),
    // versions, aliases and the resource policy
    std::string_view("ListVersionsByFunction"), std::string_view("PublishVersion"),
    std::string_view("ListAliases"), std::string_view("CreateAlias"),
    std::string_view("GetAlias"), std::string_view("DeleteAlias"), std::string_view("GetPolicy"),
    std::string_view("AddPermission"), std::string_view("RemovePermission"),
    // tags
    std::string_view("ListTags"), std::string_view("TagResource"),
    std::string_view("UntagResource"),
    // event source mappings
    std::string_view("ListEventSourceMappings"), std::string_view("CreateEventSourceMapping"),
    std::string_view("GetEventSourceMapping"), std::string_view("UpdateEventSourceMapping"),
    std::string_view("DeleteEventSourceMapping")};

}  // namespace quoravin::routes::lambda::operations
