// The operations the EC2 endpoint answers: the query API's actions, grouped by the router that
// owns them, and the console and event routes served beside it. The operation inventory of the
// registry is generated from this list (scripts/operation_inventory.py), so it changes with the
// endpoint. Constant data.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::routes::ec2::operations {

inline constexpr std::string_view service = "ec2";
inline constexpr std::array names{
    // Launches, key pairs and console output, which wait on the host.
    std::string_view("RunInstances"), std::string_view("StartInstances"),
    std::string_view("CreateKeyPair"), std::string_view("ImportKeyPair"),
    std::string_view("GetConsoleOutput"),
    // VPCs, subnets, internet gateways and route tables.
    std::string_view("CreateVpc"), std::string_view("DeleteVpc"), std::string_view("DescribeVpcs"),
    std::string_view("ModifyVpcAttribute"), std::string_view("DescribeVpcAttribute"),
    std::string_view("CreateSubnet"), std::string_view("DeleteSubnet"),
    std::string_view("DescribeSubnets"), std::string_view("ModifySubnetAttribute"),
    std::string_view("CreateInternetGateway"), std::string_view("AttachInternetGateway"),
    std::string_view("DetachInternetGateway"), std::string_view("DeleteInternetGateway"),
    std::string_view("DescribeInternetGateways"), std::string_view("DescribeNetworkInterfaces"),
    std::string_view("CreateRouteTable"), std::string_view("DeleteRouteTable"),
    std::string_view("DescribeRouteTables"), std::string_view("CreateRoute"),
    std::string_view("DeleteRoute"), std::string_view("AssociateRouteTable"),
    std::string_view("DisassociateRouteTable"),
    // Security groups and network ACLs.
    std::string_view("CreateSecurityGroup"), std::string_view("DeleteSecurityGroup"),
    std::string_view("DescribeSecurityGroups"), std::string_view("AuthorizeSecurityGroupIngress"),
    std::string_view("AuthorizeSecurityGroupEgress"),
    std::string_view("RevokeSecurityGroupIngress"), std::string_view("RevokeSecurityGroupEgress"),
    std::string_view("DescribeSecurityGroupRules"), std::string_view("CreateNetworkAcl"),
    std::string_view("DeleteNetworkAcl"), std::string_view("DescribeNetworkAcls"),
    std::string_view("CreateNetworkAclEntry"), std::string_view("ReplaceNetworkAclEntry"),
    std::string_view("DeleteNetworkAclEntry"), std::string_view("ReplaceNetworkAclAssociation"),
    // Instances, images, instance types and key pairs, answered without waiting on the host.
    std::string_view("DescribeInstances"), std::string_view("DescribeInstanceTypes"),
    std::string_view("DescribeImages"), std::string_view("DescribeKeyPairs"),
    std::string_view("DeleteKeyPair"), std::string_view("StopInstances"),
    std::string_view("TerminateInstances"), std::string_view("RebootInstances"),
    // Tags, regions and zones.
    std::string_view("CreateTags"), std::string_view("DeleteTags"),
    std::string_view("DescribeTags"), std::string_view("DescribeRegions"),
    std::string_view("DescribeAvailabilityZones"),
    // The console session and the instance event history, served beside the query API.
    std::string_view("ConsoleOpen"), std::string_view("ConsoleClose"),
    std::string_view("DescribeInstanceEvents")};

// Whether every row of a router's handler table names one of the actions above.
template <class Table>
constexpr bool all_listed(const Table& table) {
    for (const auto& row : table) {
        bool listed = false;
        for (const auto name : names) listed = listed || name == row.name;
        if (!listed) return false;
    }
    return true;
}

}  // namespace quoravin::routes::ec2::operations
