/*
 * Turns network ACLs and their entries into XML nodes. acl_node writes the ACL's own fields and
 * lists, and passes entry_node to item_set as the function that renders an entry.
 */
#include <utility>

#include "routes/ec2/call.hpp"
#include "routes/ec2/compute_xml.hpp"
#include "routes/ec2/firewall_xml.hpp"

namespace quoravin::routes::ec2::firewall_xml {

XmlNode entry_node(const models::ec2::firewall::AclEntry& entry) {
    XmlNode item("item");
    item.add_text("ruleNumber", entry.rule_number);
    item.add_text("protocol", entry.protocol);
    item.add_text("ruleAction", entry.allow ? "allow" : "deny");
    item.add_text("egress", entry.egress);
    item.add_text("cidrBlock", entry.cidr.to_string());
    if (entry.port_range) {
        // The pair holds the lower end first: {80, 443} gives from 80 and to 443.
        item.add_child(XmlNode("portRange")
                           .text("from", entry.port_range->first)
                           .text("to", entry.port_range->second));
    }
    return item;
}

XmlNode acl_node(std::string name, const models::ec2::firewall::NetworkAcl& acl,
                 std::string_view owner) {
    // Each association item repeats the id of the ACL being rendered, which the lambda takes from
    // acl and not from the association.
    auto associations =
        call::item_set("associationSet", acl.associations, [&](const auto& association) {
            return XmlNode("item")
                .text("networkAclAssociationId", association.id)
                .text("networkAclId", acl.id)
                .text("subnetId", association.subnet_id);
        });
    // The order of this chain is the order of the reply, so ownerId has to stay after the lists.
    return XmlNode(std::move(name))
        .text("networkAclId", acl.id)
        .text("vpcId", acl.vpc_id)
        .text("default", acl.is_default)
        .child(call::item_set("entrySet", acl.entries, entry_node))
        .child(std::move(associations))
        .child(compute_xml::tag_set(acl.tags))
        .text("ownerId", owner);
}

}  // namespace quoravin::routes::ec2::firewall_xml
