// The operations of the Elastic Load Balancing (version 2) query API that the endpoint serves.
// The operation inventory of the registry is generated from this list
// (scripts/operation_inventory.py), so it changes with the endpoint.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::routes::elbv2::operations {

inline constexpr std::string_view service = "elasticloadbalancing";
inline constexpr std::array names{
    // load balancers, target groups and listeners
    std::string_view("CreateLoadBalancer"), std::string_view("DeleteLoadBalancer"),
    std::string_view("DescribeLoadBalancers"), std::string_view("CreateTargetGroup"),
    std::string_view("DeleteTargetGroup"), std::string_view("DescribeTargetGroups"),
    std::string_view("CreateListener"), std::string_view("ModifyListener"),
    std::string_view("DeleteListener"), std::string_view("DescribeListeners"),
    // rules
    std::string_view("CreateRule"), std::string_view("ModifyRule"), std::string_view("DeleteRule"),
    std::string_view("SetRulePriorities"), std::string_view("DescribeRules"),
    // targets
    std::string_view("RegisterTargets"), std::string_view("DeregisterTargets"),
    std::string_view("DescribeTargetHealth"),
    // tags
    std::string_view("AddTags"), std::string_view("RemoveTags"), std::string_view("DescribeTags"),
    // attributes
    std::string_view("DescribeLoadBalancerAttributes"),
    std::string_view("ModifyLoadBalancerAttributes"),
    std::string_view("DescribeTargetGroupAttributes"),
    std::string_view("ModifyTargetGroupAttributes"), std::string_view("DescribeListenerAttributes"),
    std::string_view("ModifyListenerAttributes")};

}  // namespace quoravin::routes::elbv2::operations
