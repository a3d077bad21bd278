/*
 * Checks the XML of security groups and rules against exact text. The rule helper builds the
 * records, and the tests pass them to group_node, permissions and rule_node to cover grouping,
 * absent ports and both kinds of peer.
 */
#include "routes/ec2/firewall_xml.hpp"

#include <gtest/gtest.h>

namespace quoravin::routes::ec2::firewall_xml {
namespace {

using models::ec2::cidr::Cidr;
using models::ec2::firewall::GroupRule;
using models::ec2::firewall::SecurityGroup;

const std::string owner = "123456789012";

// The one port fills both ends of the range, so a test that needs them to differ must change the
// result afterwards. Passing nullopt leaves both unset. The group is sg-1 for each rule, matching
// the group built in the first test.
GroupRule rule(std::string id, bool egress, std::string protocol, std::optional<std::int64_t> port,
               models::ec2::firewall::Peer peer, std::optional<std::string> description = {}) {
    GroupRule r;
    r.rule_id = std::move(id);
    r.group_id = "sg-1";
    r.egress = egress;
    r.ip_protocol = std::move(protocol);
    r.from_port = port;
    r.to_port = port;
    r.peer = std::move(peer);
    r.description = std::move(description);
    return r;
}

TEST(Ec2FirewallXml, AGroupsRulesAreGroupedByProtocolAndPortsPerSide) {
    SecurityGroup group;
    group.id = "sg-1";
    group.name = "web";
    group.description = "d";
    group.vpc_id = "vpc-1";
    group.tags = {{"Name", "w"}};
    // The order is mixed on purpose. The egress rule sits between ingress ones and must move to
    // its own side, and sgr-4 returns to tcp 22 after tcp 80 and must join the first item. A Cidr
    // makes an address peer, a string a group peer. The shifts put the first octet on top, and the
    // U suffix matters for 192, as 192 << 24 does not fit a signed 32-bit int.
    group.rules = {
        rule("sgr-1", false, "tcp", 22, {Cidr{10U << 24, 8}}),
        rule("sgr-e", true, "-1", std::nullopt, {Cidr{0, 0}}),
        rule("sgr-2", false, "tcp", 22, {std::string("sg-2")}, "peers"),
        rule("sgr-3", false, "tcp", 80, {Cidr{0, 0}}, "web"),
        rule("sgr-4", false, "tcp", 22, {Cidr{192U << 24, 8}}),
    };
    // Five rules give two ingress items and one egress item. Within the tcp 22 item, sgr-2 comes
    // out before sgr-1 because groups precede ipRanges, while the two CIDRs keep their stored
    // order.
    EXPECT_EQ(
        group_node(group, owner).render(),
        "<item><ownerId>123456789012</ownerId><groupId>sg-1</groupId><groupName>web</groupName>"
        "<groupDescription>d</groupDescription><vpcId>vpc-1</vpcId><ipPermissions>"
        "<item><ipProtocol>tcp</ipProtocol><fromPort>22</fromPort><toPort>22</toPort><groups>"
        "<item><groupId>sg-2</groupId><description>peers</description><userId>123456789012"
        "</userId></item></groups><ipRanges><item><cidrIp>10.0.0.0/8</cidrIp></item><item>"
        "<cidrIp>192.0.0.0/8</cidrIp></item></ipRanges><ipv6Ranges></ipv6Ranges><prefixListIds>"
        "</prefixListIds></item>"
        "<item><ipProtocol>tcp</ipProtocol><fromPort>80</fromPort><toPort>80</toPort><groups>"
        "</groups><ipRanges><item><cidrIp>0.0.0.0/0</cidrIp><description>web</description></item>"
        "</ipRanges><ipv6Ranges></ipv6Ranges><prefixListIds></prefixListIds></item>"
        "</ipPermissions><ipPermissionsEgress><item><ipProtocol>-1</ipProtocol><groups></groups>"
        "<ipRanges><item><cidrIp>0.0.0.0/0</cidrIp></item></ipRanges><ipv6Ranges></ipv6Ranges>"
        "<prefixListIds></prefixListIds></item></ipPermissionsEgress><tagSet><item><key>Name"
        "</key><value>w</value></item></tagSet></item>");
}

TEST(Ec2FirewallXml, AnAbsentPortIsItsOwnKey) {
    GroupRule only_from = rule("sgr-1", false, "icmp", 8, {Cidr{0, 0}});
    // The keys become icmp 8 with no end and icmp 8 to 8. They differ in to_port alone, so the
    // rules must not be merged.
    only_from.to_port.reset();
    const GroupRule both = rule("sgr-2", false, "icmp", 8, {Cidr{0, 0}});
    const auto items = permissions({&only_from, &both}, owner);
    // Asserted rather than expected, because the next check indexes into items.
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items[0].render(),
              "<item><ipProtocol>icmp</ipProtocol><fromPort>8</fromPort><groups></groups>"
              "<ipRanges><item><cidrIp>0.0.0.0/0</cidrIp></item></ipRanges><ipv6Ranges>"
              "</ipv6Ranges><prefixListIds></prefixListIds></item>");
}

TEST(Ec2FirewallXml, ARuleShowsItsPeerAndUnsetPortsAsMinusOne) {
    // The protocol -1 is the stored text, whereas the two ports of -1 stand for unset values.
    EXPECT_EQ(rule_node(rule("sgr-e", true, "-1", std::nullopt, {Cidr{0, 0}}), owner).render(),
              "<item><securityGroupRuleId>sgr-e</securityGroupRuleId><groupId>sg-1</groupId>"
              "<groupOwnerId>123456789012</groupOwnerId><isEgress>true</isEgress><ipProtocol>-1"
              "</ipProtocol><fromPort>-1</fromPort><toPort>-1</toPort><cidrIpv4>0.0.0.0/0"
              "</cidrIpv4><tagSet></tagSet></item>");
    // The group peer replaces cidrIpv4 with referencedGroupInfo. Here the description follows the
    // closed peer element, unlike in a permission item, where it stands between groupId and
    // userId.
    EXPECT_EQ(
        rule_node(rule("sgr-2", false, "tcp", 22, {std::string("sg-2")}, "d"), owner).render(),
        "<item><securityGroupRuleId>sgr-2</securityGroupRuleId><groupId>sg-1</groupId>"
        "<groupOwnerId>123456789012</groupOwnerId><isEgress>false</isEgress><ipProtocol>tcp"
        "</ipProtocol><fromPort>22</fromPort><toPort>22</toPort><referencedGroupInfo>"
        "<groupId>sg-2</groupId><userId>123456789012</userId></referencedGroupInfo>"
        "<description>d</description><tagSet></tagSet></item>");
}

}  // namespace
}  // namespace quoravin::routes::ec2::firewall_xml
