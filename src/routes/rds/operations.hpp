// The actions of the RDS query API that the endpoint serves. The operation inventory of the
// registry is generated from this list (scripts/operation_inventory.py), so it changes with the
// endpoint.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::routes::rds::operations {

inline constexpr std::string_view service = "rds";
inline constexpr std::array names{
    // instances
    std::string_view("StopDBInstance"), std::string_view("StartDBInstance"),
    std::string_view("CreateDBInstance"), std::string_view("ModifyDBInstance"),
    std::string_view("RebootDBInstance"), std::string_view("DeleteDBInstance"),
    std::string_view("DescribeDBInstances"),
    // snapshots, tags and subnet groups
    std::string_view("DeleteDBSnapshot"), std::string_view("AddTagsToResource"),
    std::string_view("CreateDBSubnetGroup"), std::string_view("DeleteDBSubnetGroup"),
    std::string_view("DescribeDBSnapshots"), std::string_view("ListTagsForResource"),
    std::string_view("DescribeDBSubnetGroups"), std::string_view("RemoveTagsFromResource")};

}  // namespace quoravin::routes::rds::operations
