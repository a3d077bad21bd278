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

// -- Network ACLs (firewall_xml_acls.cpp). `owner` is the account, written as ownerId.

// The ACL element named `name` ("networkAcl" for CreateNetworkAcl, "item" in a describe list):
// its entries in stored order, its associations, tags (both lists written when empty) and last
// its owner.
XmlNode acl_node(std::string name, const models::ec2::firewall::NetworkAcl& acl,
                 std::string_view owner);
// An entry `item`: the protocol as stored, the action "allow" or "deny", and portRange only when
// the entry has one.
XmlNode entry_node(const models::ec2::firewall::AclEntry& entry);

// -- end of network ACLs.

}  // namespace quoravin::routes::ec2::firewall_xml
