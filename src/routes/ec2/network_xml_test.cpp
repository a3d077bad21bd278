/*
 * Renders hand-built records and compares the complete XML text, so a missing, added or reordered
 * child fails the test. The records are chosen to take both sides of the optional parts: a gateway
 * with and without a VPC, a route with and without a gateway, an association with and without a
 * subnet. No endpoint or stored state is involved.
 */
#include "routes/ec2/network_xml.hpp"

#include <gtest/gtest.h>

namespace quoravin::routes::ec2::network_xml {
namespace {

using namespace models::ec2::network;

const std::string owner = "123456789012";

TEST(Ec2NetworkXml, RecordsRenderTheirChildrenInOrder) {
    Vpc vpc{"vpc-1", {0x0A000000, 16}, "vpc-cidr-assoc-1", "default", true, false, false,
            true,    {{"Name", "a"}}};
    Subnet subnet{"subnet-1", "vpc-1", "eu-west-2b", {0x0A000100, 24}, 251, true, false, {}};
    InternetGateway attached{"igw-1", std::string("vpc-1"), {}};
    InternetGateway detached{"igw-2", std::nullopt, {}};
    RouteTable table{
        "rtb-1",
        "vpc-1",
        {{"CreateRouteTable", std::nullopt, {0x0A000000, 16}, true},
         {"CreateRoute", std::string("igw-1"), {0, 0}, false}},
        {{"rtbassoc-1", std::nullopt, true}, {"rtbassoc-2", std::string("subnet-1"), false}},
        {}};
    // Nodes are built while the table is initialised and rendered only in the loop below.
    const struct {
        XmlNode node;
        std::string expected;
    } cases[] = {
        {vpc_node("vpc", vpc, owner),
         "<vpc><vpcId>vpc-1</vpcId><ownerId>123456789012</ownerId><state>available</state>"
         "<cidrBlock>10.0.0.0/16</cidrBlock><cidrBlockAssociationSet><item><cidrBlock>10.0.0.0/16"
         "</cidrBlock><associationId>vpc-cidr-assoc-1</associationId><cidrBlockState><state>"
         "associated</state></cidrBlockState></item></cidrBlockAssociationSet><dhcpOptionsId>"
         "default</dhcpOptionsId><instanceTenancy>default</instanceTenancy><isDefault>true"
         "</isDefault><tagSet><item><key>Name</key><value>a</value></item></tagSet></vpc>"},
        {subnet_node("item", subnet, owner),
         "<item><subnetId>subnet-1</subnetId><subnetArn>arn:aws:ec2:eu-west-2:123456789012:subnet/"
         "subnet-1</subnetArn><state>available</state><ownerId>123456789012</ownerId><vpcId>vpc-1"
         "</vpcId><cidrBlock>10.0.1.0/24</cidrBlock><availableIpAddressCount>251"
         "</availableIpAddressCount><availabilityZone>eu-west-2b</availabilityZone><defaultForAz>"
         "false</defaultForAz><mapPublicIpOnLaunch>true</mapPublicIpOnLaunch>"
         "<assignIpv6AddressOnCreation>false</assignIpv6AddressOnCreation><tagSet></tagSet></"
         "item>"},
        {gateway_node("internetGateway", attached, owner),
         "<internetGateway><internetGatewayId>igw-1</internetGatewayId><ownerId>123456789012"
         "</ownerId><attachmentSet><item><vpcId>vpc-1</vpcId><state>available</state></item>"
         "</attachmentSet><tagSet></tagSet></internetGateway>"},
        {gateway_node("item", detached, owner),
         "<item><internetGatewayId>igw-2</internetGatewayId><ownerId>123456789012</ownerId>"
         "<attachmentSet></attachmentSet><tagSet></tagSet></item>"},
        {route_table_node("routeTable", table, owner),
         "<routeTable><routeTableId>rtb-1</routeTableId><vpcId>vpc-1</vpcId><ownerId>123456789012"
         "</ownerId><routeSet><item><destinationCidrBlock>10.0.0.0/16</destinationCidrBlock>"
         "<gatewayId>local</gatewayId><state>active</state><origin>CreateRouteTable</origin></item>"
         "<item><destinationCidrBlock>0.0.0.0/0</destinationCidrBlock><gatewayId>igw-1</gatewayId>"
         "<state>blackhole</state><origin>CreateRoute</origin></item></routeSet><associationSet>"
         "<item><routeTableAssociationId>rtbassoc-1</routeTableAssociationId><routeTableId>rtb-1"
         "</routeTableId><main>true</main><associationState><state>associated</state>"
         "</associationState></item><item><routeTableAssociationId>rtbassoc-2"
         "</routeTableAssociationId><routeTableId>rtb-1</routeTableId><subnetId>subnet-1</subnetId>"
         "<main>false</main><associationState><state>associated</state></associationState></item>"
         "</associationSet><propagatingVgwSet></propagatingVgwSet><tagSet></tagSet></routeTable>"},
    };
    // The element name is printed on a failure, to tell which record differed.
    for (const auto& c : cases) EXPECT_EQ(c.node.render(), c.expected) << c.node.name();
}

}  // namespace
}  // namespace quoravin::routes::ec2::network_xml
