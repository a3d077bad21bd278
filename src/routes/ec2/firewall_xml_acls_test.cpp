/*
 * Renders one filled and one nearly empty network ACL and compares the whole XML text, so a change
 * in order, naming or the handling of empty lists shows up.
 */
#include <gtest/gtest.h>

#include "routes/ec2/firewall_xml.hpp"

namespace quoravin::routes::ec2::firewall_xml {
namespace {

using models::ec2::firewall::AclEntry;
using models::ec2::firewall::NetworkAcl;

TEST(Ec2FirewallXmlAcls, AclsAndEntriesRenderTheirChildrenInOrder) {
    AclEntry web;
    web.rule_number = 100;
    web.protocol = "6";
    web.allow = true;
    web.cidr = {0x0A000000, 8};
    web.port_range = std::make_pair(80, 443);
    AclEntry closing;
    closing.rule_number = 32767;
    closing.protocol = "-1";
    closing.egress = true;
    NetworkAcl acl;
    acl.id = "acl-1";
    acl.vpc_id = "vpc-1";
    // Rule 32767 is stored before rule 100 and is expected first, which shows that entries are not
    // sorted by number.
    acl.entries = {closing, web};
    acl.associations.push_back({"aclassoc-1", "subnet-1"});
    acl.tags = {{"Name", "a"}};
    // Has no entries, associations or tags, and differs from acl in being a default ACL.
    NetworkAcl bare;
    bare.id = "acl-2";
    bare.vpc_id = "vpc-1";
    bare.is_default = true;

    const struct {
        XmlNode node;
        std::string expected;
    } cases[] = {
        {acl_node("networkAcl", acl, "123456789012"),
         "<networkAcl><networkAclId>acl-1</networkAclId><vpcId>vpc-1</vpcId><default>false"
         "</default><entrySet><item><ruleNumber>32767</ruleNumber><protocol>-1</protocol>"
         "<ruleAction>deny</ruleAction><egress>true</egress><cidrBlock>0.0.0.0/0</cidrBlock>"
         "</item><item><ruleNumber>100</ruleNumber><protocol>6</protocol><ruleAction>allow"
         "</ruleAction><egress>false</egress><cidrBlock>10.0.0.0/8</cidrBlock><portRange><from>"
         "80</from><to>443</to></portRange></item></entrySet><associationSet><item>"
         "<networkAclAssociationId>aclassoc-1</networkAclAssociationId><networkAclId>acl-1"
         "</networkAclId><subnetId>subnet-1</subnetId></item></associationSet><tagSet><item><key>"
         "Name</key><value>a</value></item></tagSet><ownerId>123456789012</ownerId></networkAcl>"},
        // Empty lists are still written, and the owner comes last.
        {acl_node("item", bare, "123456789012"),
         "<item><networkAclId>acl-2</networkAclId><vpcId>vpc-1</vpcId><default>true</default>"
         "<entrySet></entrySet><associationSet></associationSet><tagSet></tagSet><ownerId>"
         "123456789012</ownerId></item>"},
    };
    // The element name tells the two cases apart on failure: networkAcl for the filled one, item
    // for the bare one.
    for (const auto& c : cases) EXPECT_EQ(c.node.render(), c.expected) << c.node.name();
}

}  // namespace
}  // namespace quoravin::routes::ec2::firewall_xml
