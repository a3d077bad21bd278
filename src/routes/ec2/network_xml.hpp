// The XML of EC2's network records as its query replies show them: one element per VPC, subnet,
// internet gateway, route table, route and route-table association, children in EC2's order.
// Pure functions of the records; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "models/ec2/network.hpp"
#include "models/xml.hpp"

namespace quoravin::routes::ec2::network_xml {

using models::xml::XmlNode;

// `name` is the element's name: "vpc", "subnet", "internetGateway" or "routeTable" for a single
// record, "item" in a describe list. `owner` is the account.
XmlNode vpc_node(std::string name, const models::ec2::network::Vpc& vpc, std::string_view owner);
XmlNode subnet_node(std::string name, const models::ec2::network::Subnet& subnet,
                    std::string_view owner);
XmlNode gateway_node(std::string name, const models::ec2::network::InternetGateway& gateway,
                     std::string_view owner);
XmlNode route_table_node(std::string name, const models::ec2::network::RouteTable& table,
                         std::string_view owner);
XmlNode route_node(const models::ec2::network::Route& route);
XmlNode association_node(std::string_view route_table_id,
                         const models::ec2::network::RouteAssociation& association);

// The EC2 ARN of "subnet/{id}" owned by `owner`, the region being the zone without its trailing
// lower-case letters.
std::string subnet_arn(const models::ec2::network::Subnet& subnet, std::string_view owner);

}  // namespace quoravin::routes::ec2::network_xml
