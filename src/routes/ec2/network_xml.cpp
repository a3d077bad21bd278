/*
 * Builds the XML elements for network records by chaining children onto a node, so the order of
 * the calls is the order in the reply. The VPC, subnet, gateway and route table builders take the
 * element name from the caller, which lets one builder serve single replies and describe lists. A
 * route table nests the output of the route and association builders. Values the records do not
 * carry, such as the "available" state, are written as constants.
 */
#include "routes/ec2/network_xml.hpp"

#include <utility>
#include <vector>

#include "models/ec2/arns.hpp"
#include "routes/ec2/call.hpp"
#include "routes/ec2/compute_xml.hpp"

namespace quoravin::routes::ec2::network_xml {

using compute_xml::tag_set;

std::string subnet_arn(const models::ec2::network::Subnet& subnet, std::string_view owner) {
    // Trims a view of the zone from the end, so nothing is copied: "eu-west-2b" loses the "b" and
    // stops at the digit, giving "eu-west-2". The empty check keeps back() valid when a zone
    // consists of letters alone.
    std::string_view region = subnet.availability_zone;
    while (!region.empty() && region.back() >= 'a' && region.back() <= 'z') region.remove_suffix(1);
    return models::ec2::resource_arn(region, owner, "subnet", subnet.id);
}

// The CIDR block appears twice: once directly, and once inside an association set that holds
// exactly one item, the VPC's own block with its association ID.
XmlNode vpc_node(std::string name, const models::ec2::network::Vpc& vpc, std::string_view owner) {
    return XmlNode(std::move(name))
        .text("vpcId", vpc.id)
        .text("ownerId", owner)
        .text("state", "available")
        .text("cidrBlock", vpc.cidr.to_string())
        .child(XmlNode("cidrBlockAssociationSet")
                   .child(XmlNode("item")
                              .text("cidrBlock", vpc.cidr.to_string())
                              .text("associationId", vpc.cidr_association_id)
                              .child(XmlNode("cidrBlockState").text("state", "associated"))))
        .text("dhcpOptionsId", "default")
        .text("instanceTenancy", vpc.instance_tenancy)
        .text("isDefault", vpc.is_default)
        .child(tag_set(vpc.tags));
}

XmlNode subnet_node(std::string name, const models::ec2::network::Subnet& subnet,
                    std::string_view owner) {
    return XmlNode(std::move(name))
        .text("subnetId", subnet.id)
        .text("subnetArn", subnet_arn(subnet, owner))
        .text("state", "available")
        .text("ownerId", owner)
        .text("vpcId", subnet.vpc_id)
        .text("cidrBlock", subnet.cidr.to_string())
        .text("availableIpAddressCount", subnet.available_ip_address_count)
        .text("availabilityZone", subnet.availability_zone)
        .text("defaultForAz", subnet.default_for_az)
        .text("mapPublicIpOnLaunch", subnet.map_public_ip_on_launch)
        .text("assignIpv6AddressOnCreation", false)
        .child(tag_set(subnet.tags));
}

XmlNode gateway_node(std::string name, const models::ec2::network::InternetGateway& gateway,
                     std::string_view owner) {
    // Built apart from the chain because its item is conditional. A detached gateway still gets an
    // empty attachmentSet element rather than none.
    XmlNode attachments("attachmentSet");
    if (gateway.attached_vpc) {
        attachments.add_child(
            XmlNode("item").text("vpcId", *gateway.attached_vpc).text("state", "available"));
    }
    return XmlNode(std::move(name))
        .text("internetGatewayId", gateway.id)
        .text("ownerId", owner)
        .child(std::move(attachments))
        .child(tag_set(gateway.tags));
}

// A route without a gateway is shown as going to "local", and an inactive one as "blackhole".
XmlNode route_node(const models::ec2::network::Route& route) {
    return XmlNode("item")
        .text("destinationCidrBlock", route.destination.to_string())
        .text("gatewayId", route.gateway_id.value_or("local"))
        .text("state", route.active ? "active" : "blackhole")
        .text("origin", route.origin);
}

// The table's ID is passed in because the reply repeats it in each association.
XmlNode association_node(std::string_view route_table_id,
                         const models::ec2::network::RouteAssociation& association) {
    XmlNode item("item");
    item.add_text("routeTableAssociationId", association.id);
    item.add_text("routeTableId", route_table_id);
    // An association without a subnet leaves the element out altogether, as the test's main
    // association shows.
    if (association.subnet_id) item.add_text("subnetId", *association.subnet_id);
    item.add_text("main", association.main);
    item.add_child(XmlNode("associationState").text("state", "associated"));
    return item;
}

// The lambda supplies this table's ID to each association, while routes need nothing beyond
// themselves. propagatingVgwSet is written empty for every table.
XmlNode route_table_node(std::string name, const models::ec2::network::RouteTable& table,
                         std::string_view owner) {
    return XmlNode(std::move(name))
        .text("routeTableId", table.id)
        .text("vpcId", table.vpc_id)
        .text("ownerId", owner)
        .child(call::item_set("routeSet", table.routes, route_node))
        .child(call::item_set(
            "associationSet", table.associations,
            [&](const auto& association) { return association_node(table.id, association); }))
        .child(XmlNode("propagatingVgwSet"))
        .child(tag_set(table.tags));
}

}  // namespace quoravin::routes::ec2::network_xml
