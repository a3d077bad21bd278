// The XML of EC2's firewall records as its query replies show them, children in EC2's order.
// Pure functions of the records; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/ec2/firewall.hpp"
#include "models/xml.hpp"

namespace quoravin::routes::ec2::firewall_xml {

using models::xml::XmlNode;

// -- Security groups and their rules. `owner` is the account, written as ownerId, userId and
// groupOwnerId.

// What makes rules one IpPermissions item: protocol and ports, an absent port differing from
// every present one.
struct PermissionKey {
    std::string ip_protocol;
    std::optional<std::int64_t> from_port;
    std::optional<std::int64_t> to_port;

    bool operator==(const PermissionKey&) const = default;
};

// A group `item` of DescribeSecurityGroups, its rules grouped into permission items per side.
XmlNode group_node(const models::ec2::firewall::SecurityGroup& group, std::string_view owner);
// One permission `item` per distinct key of `rules` (one side of a group, in stored order), in
// order of first appearance.
std::vector<XmlNode> permissions(const std::vector<const models::ec2::firewall::GroupRule*>& rules,
                                 std::string_view owner);
// The permission `item` of `key`, collecting the rules of `rules` with that key: group peers
// under groups, CIDR peers under ipRanges.
XmlNode permission_node(const PermissionKey& key,
                        const std::vector<const models::ec2::firewall::GroupRule*>& rules,
                        std::string_view owner);
// An `item` holding `name` with `text`, then the rule's description when it has one.
XmlNode described(std::string name, std::string text, const models::ec2::firewall::GroupRule& rule);
// A rule `item` of DescribeSecurityGroupRules and of the authorize replies; absent ports
// written -1.
XmlNode rule_node(const models::ec2::firewall::GroupRule& rule, std::string_view owner);

// -- Network ACLs (firewall_xml_acls.cpp). `owner` is the account, written as ownerId.

// The ACL element named `name` ("networkAcl" for CreateNetworkAcl, "item" in a describe list):
// its entries in stored order, its associations, tags (both lists written when empty) and last
// its owner.
XmlNode acl_node(std::string name, const models::ec2::firewall::NetworkAcl& acl,
                 std::string_view owner);
// An entry `item`: the protocol as stored, the action "allow" or "deny", and portRange only when
// the entry has one.
XmlNode entry_node(const models::ec2::firewall::AclEntry& entry);

}  // namespace quoravin::routes::ec2::firewall_xml
